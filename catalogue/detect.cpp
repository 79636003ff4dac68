#include "catalogue/detect.hpp"

#include <algorithm>
#include <string_view>

#include "catalogue/binary_reader.hpp"

namespace vx {
namespace {

using namespace std::string_view_literals;

enum class Test {
  SlfName,         // the probe's first zero-terminated text names an .SLF file
  DirectorFin,     // "DIRECTOR.FIN" anywhere in the probe, or the extension
  Prefix,          // the probe begins with one of the signatures
  PrefixWithExt,   // a signature and the extension, both
  DatWord0005,     // the extension, and probe bytes 2 and 3 are 05 00
  BfNotBig,        // the extension, and the probe does not begin with "BIG" 00
  Extension,       // the extension alone
  Nothing,
};

struct Rule {
  Test test;
  std::array<std::string_view, 3> signatures;
  std::array<std::string_view, 2> extensions;
  TypeCode code;
};

// The chain, read top to bottom; the first rule that holds decides. Longer
// signatures come before shorter ones that share their start (the 8-byte MPQ
// test before every 4-byte test, "PAK " before "PACK" and "PAK\0", the 3-byte
// "DIR" after all 4-byte tests), and all signatures come before the rules
// that look at the extension alone, so that a ".PAK" file beginning with
// "PACK" is a PACK archive. Layouts added to the forerunner's chain come
// after its last test, so that they take only files it left unrecognised.
constexpr Rule kChain[] = {
    {Test::SlfName, {}, {}, TypeCode::Slf},
    {Test::DirectorFin, {"DIRECTOR.FIN"sv}, {".PCK"sv}, TypeCode::CDir},
    {Test::Prefix, {"Centauri Production Resource File 3.00\n\n\0"sv}, {}, TypeCode::GRes},
    {Test::Prefix, {"Refractor2 FlatArchive 1.1  "sv}, {}, TypeCode::Rfa},
    {Test::Prefix, {"ASCARON_ARCHIVE V0.9"sv}, {}, TypeCode::Cpr},
    {Test::Prefix, {"MHX XS V1.0\0"sv, "MH3 V1.0 \0\0\0"sv, "MH-W V1.0\0\0\0"sv}, {}, TypeCode::MoorDat},
    {Test::Prefix, {"KenSilverman"sv}, {}, TypeCode::Grp},
    {Test::Prefix, {"CUBEMAS4.10\0"sv}, {}, TypeCode::Mas},
    {Test::Prefix, {"\x10\0\0\0\x01\0\0\0\x01\0\0\0"sv}, {}, TypeCode::WW2},
    {Test::Prefix, {"Copyright "sv}, {}, TypeCode::Drs},
    {Test::Prefix, {"LIQDLH2O"sv}, {}, TypeCode::H2O},
    {Test::Prefix, {"BIFFV1  "sv}, {}, TypeCode::Bif},
    {Test::Prefix, {"\x14\0\0\0PFF3"sv}, {}, TypeCode::Pff},
    {Test::Prefix, {"FAR!byAZ"sv}, {}, TypeCode::Far},
    {Test::Prefix, {"LiOnHeAd"sv}, {}, TypeCode::Sad},
    {Test::Prefix, {"\r\nRezMgr"sv}, {}, TypeCode::Rez},
    {Test::Prefix, {"xcr File"sv}, {}, TypeCode::Xcr},
    {Test::Prefix, {"MPQ\x1A\x20\0\0\0"sv}, {}, TypeCode::Mpq},
    {Test::Prefix, {"PALETT"sv, "COLORS"sv}, {}, TypeCode::DRes},
    {Test::Prefix, {"GSCfmt"sv}, {}, TypeCode::Gsc},
    {Test::Prefix, {"LEMBOX"sv}, {}, TypeCode::Box},
    {Test::Prefix, {"PAK "sv}, {}, TypeCode::PakKreed},
    {Test::Prefix, {"LOD\0"sv}, {}, TypeCode::Lod},
    {Test::Prefix, {"MIX1"sv}, {}, TypeCode::Mix},
    {Test::Prefix, {"BIGF"sv, "BIG4"sv}, {}, TypeCode::Bigf},
    {Test::Prefix, {"H4R\x05"sv}, {}, TypeCode::H4r},
    {Test::Prefix, {"FNYS"sv}, {}, TypeCode::Syn},
    {Test::Prefix, {"EFB "sv}, {}, TypeCode::Res},
    {Test::Prefix, {"RFFL"sv}, {}, TypeCode::Ffl},
    {Test::PrefixWithExt, {"\x3D\xE2\x9C\x01"sv, "\x3C\xE2\x9C\x01"sv}, {".RES"sv}, TypeCode::EtherRes},
    {Test::PrefixWithExt, {"\0\0\0\0"sv}, {".PAK"sv}, TypeCode::ZanPak},
    {Test::Prefix, {"PACK"sv}, {}, TypeCode::Pack},
    {Test::Prefix, {"DAVE"sv}, {}, TypeCode::MC2Dat},
    {Test::Prefix, {"\xE8\x03\0\0"sv}, {}, TypeCode::Pk2},
    {Test::Prefix, {"GOB\n"sv}, {}, TypeCode::Gob},
    {Test::Prefix, {"TRC\x1A"sv}, {}, TypeCode::Trc},
    {Test::Prefix, {"ZFS3"sv}, {}, TypeCode::Zfs},
    {Test::Prefix, {"PKR2"sv}, {}, TypeCode::Pkr},
    {Test::Prefix, {"PK\x03\x04"sv}, {}, TypeCode::Zip},
    {Test::Prefix, {"GA30"sv}, {}, TypeCode::Mdat},
    {Test::Prefix, {"ezd\xFF"sv}, {}, TypeCode::Ezd},
    {Test::Prefix, {"VRF\x01"sv}, {}, TypeCode::Vrf},
    {Test::Prefix, {"COTS"sv}, {}, TypeCode::Scw},
    {Test::Prefix, {"ILFF"sv}, {}, TypeCode::IRes},
    {Test::Prefix, {"rass"sv}, {}, TypeCode::Ssa},
    {Test::Prefix, {"DPK4"sv}, {}, TypeCode::Dpk},
    {Test::Prefix, {"Sr\x1A\x1B"sv}, {}, TypeCode::SWPack},
    {Test::Prefix, {"BFPK"sv}, {}, TypeCode::Packed},
    {Test::Prefix, {"KCAP"sv}, {}, TypeCode::Erb},
    {Test::Prefix, {"NORK"sv}, {}, TypeCode::XRts},
    {Test::Prefix, {"bfs1"sv}, {}, TypeCode::Bfs},
    {Test::Prefix, {"PAK\0"sv}, {}, TypeCode::PakChicken},
    {Test::Prefix, {"WAD"sv}, {}, TypeCode::Wad},
    {Test::Prefix, {"DIR"sv}, {}, TypeCode::WDir},
    {Test::Prefix, {"\xCE\x0A\x89\x51"sv}, {}, TypeCode::Sig76},
    {Test::Prefix, {"StOR"sv}, {}, TypeCode::StOR},
    {Test::DatWord0005, {}, {".DAT"sv}, TypeCode::NasDat},
    {Test::BfNotBig, {"BIG\0"sv}, {".BF"sv}, TypeCode::Bf},
    {Test::Extension, {}, {".BKF"sv}, TypeCode::Bkf},
    {Test::Extension, {}, {".PAK"sv}, TypeCode::Pak},
    {Test::Extension, {}, {".PBO"sv}, TypeCode::Pbo},
    {Test::Extension, {}, {".TMP"sv}, TypeCode::Tmp},
    {Test::Extension, {}, {".SND"sv}, TypeCode::Snd},
    {Test::Extension, {}, {".VID"sv}, TypeCode::Vid},
    {Test::Extension, {}, {".DAT"sv}, TypeCode::Sdat},
    {Test::Extension, {}, {".POD"sv}, TypeCode::Pod},
    {Test::Extension, {}, {".RES"sv}, TypeCode::HRes},
    {Test::Extension, {}, {".RSS"sv}, TypeCode::Rss},
    {Test::Extension, {}, {".BSA"sv}, TypeCode::Bsa},
    {Test::Extension, {}, {".X-E"sv}, TypeCode::XRts},
    {Test::Extension, {}, {".M4B"sv}, TypeCode::M4b},
    {Test::Extension, {}, {".DIR"sv, ".IMG"sv}, TypeCode::Gta},
    {Test::Extension, {}, {".RFD"sv, ".RFH"sv}, TypeCode::Emperor},
    {Test::Extension, {}, {".BIG"sv, ".FAT"sv}, TypeCode::Prince},
    {Test::Extension, {}, {".RFA"sv}, TypeCode::Brfa},
    {Test::Prefix, {"IWAD"sv, "PWAD"sv}, {}, TypeCode::DoomWad},
    {Test::Nothing, {}, {}, TypeCode::Unknown},
};
static_assert(std::size(kChain) == 77, "the detection chain: the forerunner's 76 tests and one added");

using Probe = std::array<std::uint8_t, kProbeSize>;

bool beginsWith(const Probe& probe, std::string_view signature) {
  return !signature.empty() && std::equal(signature.begin(), signature.end(), probe.begin(),
                                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool beginsWithAny(const Probe& probe, const Rule& rule) {
  return std::any_of(rule.signatures.begin(), rule.signatures.end(),
                     [&](std::string_view s) { return beginsWith(probe, s); });
}

bool extensionIsAny(const std::string& ext, const Rule& rule) {
  return std::any_of(rule.extensions.begin(), rule.extensions.end(),
                     [&](std::string_view e) { return !e.empty() && ext == e; });
}

// Some archives begin with the name of a file of their own; a text before the
// first zero byte that names an .SLF file marks them.
bool namesSlfFile(const Probe& probe) {
  auto zero = std::find(probe.begin(), probe.end(), 0);
  if (zero == probe.end()) return false;
  std::string text(probe.begin(), zero);
  return CodePage::defaultPage().ansiUpper(extensionOf(text)) == ".SLF";
}

bool containsDirectorFin(const Probe& probe) {
  constexpr std::string_view kMark = "DIRECTOR.FIN";
  return std::search(probe.begin(), probe.end(), kMark.begin(), kMark.end(),
                     [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }) != probe.end();
}

bool holds(const Rule& rule, const Probe& probe, const std::string& ext) {
  switch (rule.test) {
    case Test::SlfName:
      return namesSlfFile(probe);
    case Test::DirectorFin:
      return containsDirectorFin(probe) || extensionIsAny(ext, rule);
    case Test::Prefix:
      return beginsWithAny(probe, rule);
    case Test::PrefixWithExt:
      return beginsWithAny(probe, rule) && extensionIsAny(ext, rule);
    case Test::DatWord0005:
      return extensionIsAny(ext, rule) && probe[2] == 0x05 && probe[3] == 0x00;
    case Test::BfNotBig:
      return extensionIsAny(ext, rule) && !beginsWithAny(probe, rule);
    case Test::Extension:
      return extensionIsAny(ext, rule);
    case Test::Nothing:
      return true;
  }
  return false;
}

}  // namespace

TypeCode DetectType(const Probe& probe, const std::string& upperExtension) {
  for (const Rule& rule : kChain)
    if (holds(rule, probe, upperExtension)) return rule.code;
  return TypeCode::Unknown;
}

TypeCode DetectType(ArchiveState& state) {
  BinaryReader reader(state.archivePath);
  state.probe.fill(0);
  reader.read(state.probe.data(), state.probe.size());
  return DetectType(state.probe, state.archiveExt);
}

}  // namespace vx
