/*
 * Declares the archive readers under one signature, so that their addresses fit the reader slots
 * of the dispatch table. Readers such as ProcessMas and ProcessRez open a BinaryReader of their
 * own on state.archivePath, fill state.entries and set state.label before returning true. A
 * declaration alone makes nothing reachable: a type code also needs a row in ReadersOf.
 */
#pragma once
// Every archive reader, each of the form `Reader` (catalogue/reader_table.hpp
// says what a reader does); readers/reader_table.cpp maps type codes to them.

#include "catalogue/reader_table.hpp"

namespace vx {

bool ProcessGrp(ArchiveState& state);
bool ProcessMix(ArchiveState& state);
bool ProcessScw(ArchiveState& state);
bool ProcessMC2Dat(ArchiveState& state);
bool ProcessEtherRes(ArchiveState& state);
bool ProcessBox(ArchiveState& state);
bool ProcessBsa(ArchiveState& state);
bool ProcessHRes(ArchiveState& state);
bool ProcessBif(ArchiveState& state);
bool ProcessPk2(ArchiveState& state);
bool ProcessZanPak(ArchiveState& state);
bool ProcessViv(ArchiveState& state);
bool ProcessDrs(ArchiveState& state);
bool ProcessWad(ArchiveState& state);
bool ProcessSad(ArchiveState& state);
bool ProcessTrc(ArchiveState& state);
bool ProcessFar(ArchiveState& state);
bool ProcessRfa(ArchiveState& state);
bool ProcessRes(ArchiveState& state);
bool ProcessCpr(ArchiveState& state);
bool ProcessSpak(ArchiveState& state);
bool ProcessMas(ArchiveState& state);
bool ProcessLod(ArchiveState& state);
// Records are walked by their own stored length: one of 28 bytes at offset 16 has a 12-byte name
// field and puts the next record at 44.
bool ProcessDpk(ArchiveState& state);
bool ProcessRss(ArchiveState& state);
bool ProcessCBigf(ArchiveState& state);
bool ProcessXRts(ArchiveState& state);
bool ProcessPacked(ArchiveState& state);
bool ProcessPak_Kreed(ArchiveState& state);
bool ProcessSWPack(ArchiveState& state);
bool ProcessErb(ArchiveState& state);
bool ProcessFFL(ArchiveState& state);
bool ProcessPak(ArchiveState& state);
bool ProcessGob(ArchiveState& state);
bool ProcessSyn(ArchiveState& state);
bool ProcessZfs(ArchiveState& state);
bool ProcessMdat(ArchiveState& state);
bool ProcessPff(ArchiveState& state);
bool ProcessSlf(ArchiveState& state);
bool ProcessBkf(ArchiveState& state);
bool ProcessPod(ArchiveState& state);
bool ProcessNasDat(ArchiveState& state);
bool ProcessWW2(ArchiveState& state);
bool ProcessXcr(ArchiveState& state);
bool ProcessSnd(ArchiveState& state);
bool ProcessVid(ArchiveState& state);
bool ProcessPain(ArchiveState& state);
bool ProcessBfs(ArchiveState& state);
bool ProcessGRes(ArchiveState& state);
bool ProcessEzd(ArchiveState& state);
bool ProcessH2O(ArchiveState& state);
// With N = 2 the directory ends at 14 + 162 = 176, so a stored position of FFFFFFF0 inverts to 15
// and gives offset 191.
bool ProcessGsc(ArchiveState& state);
// A torn record ends the loop without an error: the entries before it are kept and the result is
// still true, so there can be fewer entries than the stored count.
bool ProcessH4r(ArchiveState& state);
bool ProcessBrfa(ArchiveState& state);
bool ProcessSdat(ArchiveState& state);
bool ProcessZip(ArchiveState& state);
bool ProcessMpq(ArchiveState& state);
bool ProcessPrince(ArchiveState& state);
bool ProcessEmperor(ArchiveState& state);
bool ProcessM4b(ArchiveState& state);
bool ProcessSsa(ArchiveState& state);
bool ProcessBf(ArchiveState& state);
bool ProcessDRes(ArchiveState& state);
bool ProcessRez(ArchiveState& state);
bool ProcessIRes(ArchiveState& state);
// Offsets are not stored but summed from the sizes in a second pass, so the entries must stay in
// directory order: data at 300 with sizes 100 and 50 gives 300 and 400.
bool ProcessPbo(ArchiveState& state);
bool ProcessMoorDat(ArchiveState& state);
bool ProcessGta(ArchiveState& state);
bool ProcessVrf(ArchiveState& state);
bool ProcessPak_chicken(ArchiveState& state);
bool ProcessCDir(ArchiveState& state);
bool ProcessPkr(ArchiveState& state);
bool ProcessWDir(ArchiveState& state);
bool ProcessDoomWad(ArchiveState& state);

}  // namespace vx
