// The type-code-to-reader table of the dispatcher (catalogue/reader_table.hpp).

#include "catalogue/reader_table.hpp"
#include "readers/readers.hpp"

namespace vx {
namespace {

// Both reader slots are null and the flag is false, so whoever receives this value must test it
// before calling through either slot.
constexpr CodeReaders kWithout{nullptr, nullptr, false};
// Leaving out the second reader stores a null pointer in its slot; only the Bigf and Pak rows fill
// both. The flag is true for each row built here.
constexpr CodeReaders use(Reader first, Reader second = nullptr) { return {first, second, true}; }

}  // namespace

// One case per type code, no default: a new code without a case does not
// compile.
CodeReaders ReadersOf(TypeCode code) {
  // A row only hands back function addresses; no archive is opened until a caller runs the reader.
  switch (code) {
    case TypeCode::Unknown: return kWithout;
    // ProcessCBigf does not look at the signature and either returns true or throws, so it cannot
    // turn a file down with false. If the slots are tried in order, putting it first would leave
    // ProcessViv without a turn.
    case TypeCode::Bigf: return use(ProcessViv, ProcessCBigf);
    case TypeCode::Pff: return use(ProcessPff);
    case TypeCode::WDir: return use(ProcessWDir);
    case TypeCode::Syn: return use(ProcessSyn);
    case TypeCode::Grp: return use(ProcessGrp);
    // Pack and Pak are separate codes: this one leads to ProcessPak, while Pak leads to
    // ProcessPain and ProcessSpak.
    case TypeCode::Pack: return use(ProcessPak);
    case TypeCode::Gob: return use(ProcessGob);
    case TypeCode::Trc: return use(ProcessTrc);
    case TypeCode::CDir: return use(ProcessCDir);
    case TypeCode::Zfs: return use(ProcessZfs);
    case TypeCode::Zip: return use(ProcessZip);
    case TypeCode::Pkr: return use(ProcessPkr);
    case TypeCode::Slf: return use(ProcessSlf);
    case TypeCode::Far: return use(ProcessFar);
    case TypeCode::Rfa: return use(ProcessRfa);
    case TypeCode::Drs: return use(ProcessDrs);
    case TypeCode::Cpr: return use(ProcessCpr);
    case TypeCode::Wad: return use(ProcessWad);
    case TypeCode::Mdat: return use(ProcessMdat);
    case TypeCode::Pak: return use(ProcessPain, ProcessSpak);
    case TypeCode::Sad: return use(ProcessSad);
    case TypeCode::Res: return use(ProcessRes);
    // The file's first int32 chooses the layout. In a 1000-byte file, 400 selects the front
    // directory, -5 the tail directory, and 0 or 1000 makes the reader return false, with no
    // second reader in this row.
    case TypeCode::Sdat: return use(ProcessSdat);
    case TypeCode::Pod: return use(ProcessPod);
    // This reader and ProcessSdat both set the label "DAT", so the label alone does not tell which
    // code was dispatched.
    case TypeCode::MoorDat: return use(ProcessMoorDat);
    case TypeCode::Pbo: return use(ProcessPbo);
    case TypeCode::Xcr: return use(ProcessXcr);
    case TypeCode::IRes: return use(ProcessIRes);
    case TypeCode::Gsc: return use(ProcessGsc);
    case TypeCode::Snd: return use(ProcessSnd);
    case TypeCode::Vid: return use(ProcessVid);
    case TypeCode::NasDat: return use(ProcessNasDat);
    case TypeCode::Bkf: return use(ProcessBkf);
    case TypeCode::WW2: return use(ProcessWW2);
    case TypeCode::ZanPak: return use(ProcessZanPak);
    case TypeCode::HRes: return use(ProcessHRes);
    case TypeCode::H4r: return use(ProcessH4r);
    case TypeCode::Brfa: return use(ProcessBrfa);
    case TypeCode::Bsa: return use(ProcessBsa);
    case TypeCode::Rez: return use(ProcessRez);
    case TypeCode::Bif: return use(ProcessBif);
    case TypeCode::Pk2: return use(ProcessPk2);
    case TypeCode::Gta: return use(ProcessGta);
    case TypeCode::PakChicken: return use(ProcessPak_chicken);
    case TypeCode::Ezd: return use(ProcessEzd);
    case TypeCode::Ffl: return use(ProcessFFL);
    case TypeCode::Box: return use(ProcessBox);
    case TypeCode::Mpq: return use(ProcessMpq);
    case TypeCode::EtherRes: return use(ProcessEtherRes);
    case TypeCode::PakKreed: return use(ProcessPak_Kreed);
    case TypeCode::Emperor: return use(ProcessEmperor);
    // Lod, Mas and Rss run the same loop, readFixed, and differ only in their FixedLayout
    // constants, so a change to that loop affects all three rows and the second reader of Bigf.
    case TypeCode::Lod: return use(ProcessLod);
    case TypeCode::MC2Dat: return use(ProcessMC2Dat);
    case TypeCode::Scw: return use(ProcessScw);
    case TypeCode::H2O: return use(ProcessH2O);
    case TypeCode::Mas: return use(ProcessMas);
    case TypeCode::DRes: return use(ProcessDRes);
    case TypeCode::Bf: return use(ProcessBf);
    case TypeCode::Ssa: return use(ProcessSsa);
    case TypeCode::Mix: return use(ProcessMix);
    case TypeCode::Dpk: return use(ProcessDpk);
    case TypeCode::SWPack: return use(ProcessSWPack);
    case TypeCode::Rss: return use(ProcessRss);
    case TypeCode::Tmp: return kWithout;
    case TypeCode::GRes: return use(ProcessGRes);
    case TypeCode::Prince: return use(ProcessPrince);
    case TypeCode::Packed: return use(ProcessPacked);
    case TypeCode::Erb: return use(ProcessErb);
    case TypeCode::XRts: return use(ProcessXRts);
    case TypeCode::M4b: return use(ProcessM4b);
    case TypeCode::Bfs: return use(ProcessBfs);
    case TypeCode::Sig76: return kWithout;
    case TypeCode::StOR: return kWithout;
    case TypeCode::Vrf: return use(ProcessVrf);
    case TypeCode::DoomWad: return use(ProcessDoomWad);
  }
  // A cast can put a number into the enumeration type that no enumerator has. Without this return,
  // such a value would run off the end of a non-void function, which is undefined behaviour.
  return kWithout;  // a value outside the enumeration
}

}  // namespace vx
