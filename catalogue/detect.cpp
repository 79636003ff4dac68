/*
 * Decides which kind of archive a file is from its first 256 bytes and its upper-case extension.
 * The tests stand in one table that ExplainDetection walks from the top; the first that holds
 * gives the type code together with a record of what was seen. DetectType goes through the same
 * walk, so the code and its explanation cannot disagree. DescribeDetection turns that record into
 * a sentence with the host's texts, and ShownBytes makes signatures readable in it.
 */
#include "catalogue/detect.hpp"

#include <algorithm>
#include <string_view>

#include "catalogue/binary_reader.hpp"
#include "catalogue/language_texts.hpp"

namespace vx {
namespace {

using namespace std::string_view_literals;

using Test = DetectionTest;

// One step of the chain. Signatures and extensions are alternatives, and unused slots are empty
// views, which the lookups skip. Signatures are written as sv literals because these keep embedded
// zero bytes in their length; a plain C string would end at the first one.
struct Rule {
  int number;
  Test test;
  std::array<std::string_view, 3> signatures;
  std::array<std::string_view, 2> extensions;
  TypeCode code;
  std::string_view layout;  // what the test recognises, for the reason shown
};

// The chain, read top to bottom; the first rule that holds decides. Longer
// signatures come before shorter ones that share their start (the 8-byte MPQ
// test before every 4-byte test, "PAK " before "PACK" and "PAK\0", the 3-byte
// "DIR" after all 4-byte tests), and all signatures come before the rules
// that look at the extension alone, so that a ".PAK" file beginning with
// "PACK" is a PACK archive. Layouts added to the forerunner's chain come
// after its last test, so that they take only files it left unrecognised.
constexpr Rule kChain[] = {
    {1, Test::SlfName, {}, {}, TypeCode::Slf, "Jagged Alliance SLF"},
    {2, Test::DirectorFin, {"DIRECTOR.FIN"sv}, {".PCK"sv}, TypeCode::CDir, "Commandos DIR/PCK"},
    {3, Test::Prefix, {"Centauri Production Resource File 3.00\n\n\0"sv}, {}, TypeCode::GRes, "Gooka RES"},
    {4, Test::Prefix, {"Refractor2 FlatArchive 1.1  "sv}, {}, TypeCode::Rfa, "BattleField RFA"},
    {5, Test::Prefix, {"ASCARON_ARCHIVE V0.9"sv}, {}, TypeCode::Cpr, "Patrician CPR"},
    {6, Test::Prefix, {"MHX XS V1.0\0"sv, "MH3 V1.0 \0\0\0"sv, "MH-W V1.0\0\0\0"sv}, {}, TypeCode::MoorDat, "Moorhuhn DAT"},
    {7, Test::Prefix, {"KenSilverman"sv}, {}, TypeCode::Grp, "Build engine GRP"},
    {8, Test::Prefix, {"CUBEMAS4.10\0"sv}, {}, TypeCode::Mas, "Nascar MAS"},
    {9, Test::Prefix, {"\x10\0\0\0\x01\0\0\0\x01\0\0\0"sv}, {}, TypeCode::WW2, "WW2 Fighters archive"},
    {10, Test::Prefix, {"Copyright "sv}, {}, TypeCode::Drs, "Age of Empires DRS"},
    {11, Test::Prefix, {"LIQDLH2O"sv}, {}, TypeCode::H2O, "War Of The Ring H2O"},
    {12, Test::Prefix, {"BIFFV1  "sv}, {}, TypeCode::Bif, "Infinity engine BIF"},
    {13, Test::Prefix, {"\x14\0\0\0PFF3"sv}, {}, TypeCode::Pff, "NovaLogic PFF"},
    {14, Test::Prefix, {"FAR!byAZ"sv}, {}, TypeCode::Far, "The Sims FAR"},
    {15, Test::Prefix, {"LiOnHeAd"sv}, {}, TypeCode::Sad, "Black & White SAD"},
    {16, Test::Prefix, {"\r\nRezMgr"sv}, {}, TypeCode::Rez, "LithTech REZ"},
    {17, Test::Prefix, {"xcr File"sv}, {}, TypeCode::Xcr, "Warlords Battlecry XCR"},
    {18, Test::Prefix, {"MPQ\x1A\x20\0\0\0"sv}, {}, TypeCode::Mpq, "MPQ"},
    {19, Test::Prefix, {"PALETT"sv, "COLORS"sv}, {}, TypeCode::DRes, "sectioned RES"},
    {20, Test::Prefix, {"GSCfmt"sv}, {}, TypeCode::Gsc, "Cossacks GSC"},
    {21, Test::Prefix, {"LEMBOX"sv}, {}, TypeCode::Box, "Lemmings Revolution BOX"},
    {22, Test::Prefix, {"PAK "sv}, {}, TypeCode::PakKreed, "Kreed PAK"},
    {23, Test::Prefix, {"LOD\0"sv}, {}, TypeCode::Lod, "Heroes LOD"},
    {24, Test::Prefix, {"MIX1"sv}, {}, TypeCode::Mix, "Renegade MIX"},
    {25, Test::Prefix, {"BIGF"sv, "BIG4"sv}, {}, TypeCode::Bigf, "Electronic Arts VIV/BIG"},
    {26, Test::Prefix, {"H4R\x05"sv}, {}, TypeCode::H4r, "Heroes 4 H4R"},
    {27, Test::Prefix, {"FNYS"sv}, {}, TypeCode::Syn, "Breakneck SYN"},
    {28, Test::Prefix, {"EFB "sv}, {}, TypeCode::Res, "EFB RES"},
    {29, Test::Prefix, {"RFFL"sv}, {}, TypeCode::Ffl, "Alien vs Predator FFL"},
    {30, Test::PrefixWithExt, {"\x3D\xE2\x9C\x01"sv, "\x3C\xE2\x9C\x01"sv}, {".RES"sv}, TypeCode::EtherRes, "Etherlords RES"},
    {31, Test::PrefixWithExt, {"\0\0\0\0"sv}, {".PAK"sv}, TypeCode::ZanPak, "PAK with a zero first word"},
    {32, Test::Prefix, {"PACK"sv}, {}, TypeCode::Pack, "Quake PACK"},
    {33, Test::Prefix, {"DAVE"sv}, {}, TypeCode::MC2Dat, "Midnight Club 2 DAT"},
    {34, Test::Prefix, {"\xE8\x03\0\0"sv}, {}, TypeCode::Pk2, "Tropico PK2"},
    {35, Test::Prefix, {"GOB\n"sv}, {}, TypeCode::Gob, "Dark Forces GOB"},
    {36, Test::Prefix, {"TRC\x1A"sv}, {}, TypeCode::Trc, "Jurassic War TRC"},
    {37, Test::Prefix, {"ZFS3"sv}, {}, TypeCode::Zfs, "Interstate ZFS"},
    {38, Test::Prefix, {"PKR2"sv}, {}, TypeCode::Pkr, "Tony Hawk PKR"},
    {39, Test::Prefix, {"PK\x03\x04"sv}, {}, TypeCode::Zip, "ZIP-based archive"},
    {40, Test::Prefix, {"GA30"sv}, {}, TypeCode::Mdat, "GA30 DAT"},
    {41, Test::Prefix, {"ezd\xFF"sv}, {}, TypeCode::Ezd, "Nuclear Titbit EZD"},
    {42, Test::Prefix, {"VRF\x01"sv}, {}, TypeCode::Vrf, "VexorRipper index"},
    {43, Test::Prefix, {"COTS"sv}, {}, TypeCode::Scw, "Return Of The King SCW"},
    {44, Test::Prefix, {"ILFF"sv}, {}, TypeCode::IRes, "Project IGI 2 ILFF RES"},
    {45, Test::Prefix, {"rass"sv}, {}, TypeCode::Ssa, "Empires SSA"},
    {46, Test::Prefix, {"DPK4"sv}, {}, TypeCode::Dpk, "Starmageddon DPK"},
    {47, Test::Prefix, {"Sr\x1A\x1B"sv}, {}, TypeCode::SWPack, "PAK with the mark Sr 1A 1B"},
    {48, Test::Prefix, {"BFPK"sv}, {}, TypeCode::Packed, "Scrapland PACKED"},
    {49, Test::Prefix, {"KCAP"sv}, {}, TypeCode::Erb, "Evil Genius ERB"},
    {50, Test::Prefix, {"NORK"sv}, {}, TypeCode::XRts, "Army Men RTS X"},
    {51, Test::Prefix, {"bfs1"sv}, {}, TypeCode::Bfs, "FlatOut BFS"},
    {52, Test::Prefix, {"PAK\0"sv}, {}, TypeCode::PakChicken, "Chicken Shoot PAK"},
    {53, Test::Prefix, {"WAD"sv}, {}, TypeCode::Wad, "Quake WAD"},
    {54, Test::Prefix, {"DIR"sv}, {}, TypeCode::WDir, "Worms DIR"},
    {55, Test::Prefix, {"\xCE\x0A\x89\x51"sv}, {}, TypeCode::Sig76, "recognised, no reader"},
    {56, Test::Prefix, {"StOR"sv}, {}, TypeCode::StOR, "recognised, no reader"},
    {57, Test::DatWord0005, {}, {".DAT"sv}, TypeCode::NasDat, "Nascar Racing DAT"},
    {58, Test::BfNotBig, {"BIG\0"sv}, {".BF"sv}, TypeCode::Bf, "Prince Of Persia BF"},
    {59, Test::Extension, {}, {".BKF"sv}, TypeCode::Bkf, "MotoRacer BKF"},
    {60, Test::Extension, {}, {".PAK"sv}, TypeCode::Pak, "Painkiller PAK"},
    {61, Test::Extension, {}, {".PBO"sv}, TypeCode::Pbo, "Operation Flashpoint PBO"},
    {62, Test::Extension, {}, {".TMP"sv}, TypeCode::Tmp, "temporary file, no reader"},
    {63, Test::Extension, {}, {".SND"sv}, TypeCode::Snd, "Heroes 3 SND"},
    {64, Test::Extension, {}, {".VID"sv}, TypeCode::Vid, "Heroes 3 VID"},
    {65, Test::Extension, {}, {".DAT"sv}, TypeCode::Sdat, "DAT with a front or tail directory"},
    {66, Test::Extension, {}, {".POD"sv}, TypeCode::Pod, "Monster Truck Madness POD"},
    {67, Test::Extension, {}, {".RES"sv}, TypeCode::HRes, "RES with a 16-bit count"},
    {68, Test::Extension, {}, {".RSS"sv}, TypeCode::Rss, "Petka RSS"},
    {69, Test::Extension, {}, {".BSA"sv}, TypeCode::Bsa, "Morrowind BSA"},
    {70, Test::Extension, {}, {".X-E"sv}, TypeCode::XRts, "Army Men RTS X-E"},
    {71, Test::Extension, {}, {".M4B"sv}, TypeCode::M4b, "Myst IV M4B"},
    {72, Test::Extension, {}, {".DIR"sv, ".IMG"sv}, TypeCode::Gta, "Grand Theft Auto DIR/IMG"},
    {73, Test::Extension, {}, {".RFD"sv, ".RFH"sv}, TypeCode::Emperor, "Emperor RFD/RFH"},
    {74, Test::Extension, {}, {".BIG"sv, ".FAT"sv}, TypeCode::Prince, "Prince Of Persia FAT/BIG"},
    {75, Test::Extension, {}, {".RFA"sv}, TypeCode::Brfa, "BattleField RFA blocks"},
    {76, Test::Prefix, {"IWAD"sv, "PWAD"sv}, {}, TypeCode::DoomWad, "Doom-family WAD"},
    {77, Test::Nothing, {}, {}, TypeCode::Unknown, "none"},
};
// Adding a rule means changing this count and giving new numbers to the rules after it. The
// Nothing rule has to stay last, since it holds for every file and rules behind it would never be
// reached.
static_assert(std::size(kChain) == 77, "the detection chain: the forerunner's 76 tests and one added");

// The number is written out in each rule because it appears in the explanation shown. This check
// runs at compile time, so a rule inserted without renumbering the rest stops the build.
constexpr bool numberedInOrder() {
  for (std::size_t i = 0; i < std::size(kChain); ++i)
    if (kChain[i].number != static_cast<int>(i) + 1) return false;
  return true;
}
static_assert(numberedInOrder(), "the tests are numbered 1, 2, ... in chain order");

// Gives the signature that the probe begins with, or an empty view. The view points into the
// table's literals, so a DetectionReason may keep it. Files shorter than the probe are padded with
// zeros, and that padding can match: a 3-byte file "LOD" satisfies "LOD\0". A signature may not be
// longer than the probe, as the comparison is bounded by the signature alone.
std::string_view signatureFound(const Probe& probe, const Rule& rule) {
  for (std::string_view s : rule.signatures)
    if (!s.empty() && std::equal(s.begin(), s.end(), probe.begin(),
                                 [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
      return s;
  return {};
}

// The comparison is exact, so the extension must arrive in upper case with its dot, as
// ArchiveState::archiveExt holds it.
std::string_view extensionFound(const std::string& ext, const Rule& rule) {
  for (std::string_view e : rule.extensions)
    if (!e.empty() && ext == e) return e;
  return {};
}

// Some archives begin with the name of a file of their own; a text before the
// first zero byte that names an .SLF file marks them.
bool namesSlfFile(const Probe& probe, std::string& name) {
  auto zero = std::find(probe.begin(), probe.end(), 0);
  // With no zero byte among the first 256 there is no delimited name, and the test fails.
  if (zero == probe.end()) return false;
  std::string text(probe.begin(), zero);
  // Upper-casing makes the test ignore case: a probe starting "Data.slf" and a zero byte passes.
  // The name is handed out as it was stored.
  if (CodePage::defaultPage().ansiUpper(extensionOf(text)) != ".SLF") return false;
  name = std::move(text);
  return true;
}

constexpr std::string_view kDirectorFin = "DIRECTOR.FIN";

// Looks for the text anywhere in the probe, not just at its start. All 12 characters must lie
// inside the 256 bytes, so the last offset that can match is 244. Gives npos when it is absent.
std::size_t findDirectorFin(const Probe& probe) {
  auto at = std::search(probe.begin(), probe.end(), kDirectorFin.begin(), kDirectorFin.end(),
                        [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
  return at == probe.end() ? std::string_view::npos : static_cast<std::size_t>(at - probe.begin());
}

// Whether the rule holds; when it does, what it saw goes into `reason`.
bool holds(const Rule& rule, const Probe& probe, const std::string& ext, DetectionReason& reason) {
  switch (rule.test) {
    case Test::SlfName:
      return namesSlfFile(probe, reason.name);
    // Either sign is enough: the text inside the probe or, failing that, the extension. An empty
    // signature in the reason later tells DescribeDetection that the extension decided.
    case Test::DirectorFin:
      reason.position = findDirectorFin(probe);
      if (reason.position != std::string_view::npos) {
        reason.signature = kDirectorFin;
        return true;
      }
      // Clears the npos left by the failed search, so that the reason does not carry it as an
      // offset.
      reason.position = 0;
      reason.extension = extensionFound(ext, rule);
      return !reason.extension.empty();
    case Test::Prefix:
      reason.signature = signatureFound(probe, rule);
      return !reason.signature.empty();
    // Both parts are needed where the signature alone says too little. Four zero bytes decide for
    // a .PAK file; with another extension the walk goes on to the later rules.
    case Test::PrefixWithExt:
      reason.signature = signatureFound(probe, rule);
      reason.extension = extensionFound(ext, rule);
      return !reason.signature.empty() && !reason.extension.empty();
    case Test::DatWord0005:
      reason.extension = extensionFound(ext, rule);
      // Bytes 2 and 3 read as a little-endian 16-bit word must be 5. Other .DAT files fall through
      // to the plain extension rule further down.
      return !reason.extension.empty() && probe[2] == 0x05 && probe[3] == 0x00;
    case Test::BfNotBig:
      reason.extension = extensionFound(ext, rule);
      // The signature is recorded although the rule holds only when it is absent, because the
      // explanation names what the file does not begin with. A .BF file that does begin with
      // "BIG\0" matches none of the later rules and ends as Unknown.
      reason.signature = rule.signatures[0];
      return !reason.extension.empty() && signatureFound(probe, rule).empty();
    case Test::Extension:
      reason.extension = extensionFound(ext, rule);
      return !reason.extension.empty();
    case Test::Nothing:
      return true;
  }
  return false;
}

// A fixed ASCII range keeps the result independent of the C locale, which isprint would follow.
bool printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// The high half comes first: 0x1A gives digits 1 and 10, shown as "1A".
std::string hexByte(unsigned char c) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[c >> 4], kDigits[c & 15]};
}

}  // namespace

int DetectionTestCount() { return static_cast<int>(std::size(kChain)); }

// The order of the table settles files that satisfy several rules. A .RES file beginning with "EFB
// " stops at rule 28 and never reaches the .RES extension rule 67, while a .DAT file beginning
// with "IWAD" is taken by the .DAT rule 65 before the IWAD test 76 is tried.
DetectionReason ExplainDetection(const Probe& probe, const std::string& upperExtension) {
  for (const Rule& rule : kChain) {
    // Made anew for each rule, so that nothing noted by a failed test shows up in the final
    // reason.
    DetectionReason reason;
    if (!holds(rule, probe, upperExtension, reason)) continue;
    reason.test = rule.number;
    reason.code = rule.code;
    reason.kind = rule.test;
    reason.layout = rule.layout;
    return reason;
  }
  return {};  // the last rule always holds
}

TypeCode DetectType(const Probe& probe, const std::string& upperExtension) {
  return ExplainDetection(probe, upperExtension).code;
}

// archivePath and archiveExt must be set before this call. The file is opened first, so when that
// throws OpenError the old probe is still in place. The reader fills the part past the end of a
// short file with zeros, and an empty file is therefore judged by a probe of zeros and its
// extension. The file is closed again on return.
TypeCode DetectType(ArchiveState& state) {
  BinaryReader reader(state.archivePath);
  state.probe.fill(0);
  reader.read(state.probe.data(), state.probe.size());
  return DetectType(state.probe, state.archiveExt);
}

// Writes bytes as quoted runs and two-digit hexadecimal values parted by spaces. The four bytes 50
// 4B 03 04 become "PK" 03 04, and "PAK " becomes "PAK" 20, so that a trailing space stays visible.
std::string ShownBytes(std::string_view bytes) {
  std::string shown;
  std::size_t i = 0;
  auto separate = [&] {
    if (!shown.empty()) shown += ' ';
  };
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    // A quoted run starts and ends with a character that is not a space;
    // a lone character among binary bytes reads better in hexadecimal.
    std::size_t end = i;
    // A run can only start at a printable character that is not a space, and this also bounds the
    // trimming below: stepping back over spaces stops at bytes[i] at the latest. For any other
    // byte end stays at i.
    if (printable(c) && c != ' ') {
      while (end < bytes.size() && printable(static_cast<unsigned char>(bytes[end]))) ++end;
      while (bytes[end - 1] == ' ') --end;
    }
    separate();
    // Quotes are used from two characters up. The signature 3D E2 9C 01 starts with a lone "=" and
    // is therefore shown entirely in hexadecimal. Each branch moves i forward, so the loop ends.
    if (end > i + 1) {
      shown += '"';
      shown.append(bytes.substr(i, end - i));
      shown += '"';
      i = end;
    } else {
      shown += hexByte(c);
      ++i;
    }
  }
  return shown;
}

// The sentence is built in two layers: the switch words what the test saw, and the last line
// places that inside the general text with the rule's number and layout. The order of the values
// in each list must fit the places in the language text they fill.
std::string DescribeDetection(const DetectionReason& reason, const Host& texts) {
  auto t = [&](int number) { return texts.text(number); };
  std::string signature = ShownBytes(reason.signature);
  std::string what;
  switch (reason.kind) {
    case Test::SlfName: what = FillIn(t(text::kExplainSlfName), {ShownBytes(reason.name)}); break;
    // One rule has two wordings, since it can hold by the text found in the probe or by the
    // extension. Only the first has an offset to show.
    case Test::DirectorFin:
      what = reason.signature.empty()
                 ? FillIn(t(text::kExplainExtension), {reason.extension})
                 : FillIn(t(text::kExplainContains), {signature, std::to_string(reason.position)});
      break;
    case Test::Prefix: what = FillIn(t(text::kExplainBegins), {signature}); break;
    case Test::PrefixWithExt: what = FillIn(t(text::kExplainBeginsWithExtension), {signature, reason.extension}); break;
    case Test::DatWord0005: what = FillIn(t(text::kExplainDatWord), {reason.extension}); break;
    // The extension comes before the signature here, the reverse of the PrefixWithExt case.
    case Test::BfNotBig: what = FillIn(t(text::kExplainNotBegins), {reason.extension, signature}); break;
    case Test::Extension: what = FillIn(t(text::kExplainExtension), {reason.extension}); break;
    case Test::Nothing: what = t(text::kExplainNothing); break;
  }
  return FillIn(t(text::kExplainTest), {std::to_string(reason.test), reason.layout, what});
}

}  // namespace vx
