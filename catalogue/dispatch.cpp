#include "catalogue/dispatch.hpp"

#include "catalogue/detect.hpp"
#include "readers/readers.hpp"

namespace vx {
namespace {

struct Readers {
  Reader first = nullptr;
  Reader second = nullptr;  // tried when the first refuses the file
  bool hasReader = true;    // false: recognised, deliberately without a reader
};

constexpr Readers kNotBuilt{};
constexpr Readers kWithout{nullptr, nullptr, false};
constexpr Readers use(Reader first, Reader second = nullptr) { return {first, second, true}; }

// One case per type code, no default: a new code without a case does not
// compile. Layouts whose reader has not landed yet say kNotBuilt.
Readers readersOf(TypeCode code) {
  switch (code) {
    case TypeCode::Unknown: return kWithout;
    case TypeCode::Bigf: return kNotBuilt;  // ProcessViv, then ProcessCBigf
    case TypeCode::Pff: return kNotBuilt;
    case TypeCode::WDir: return use(ProcessWDir);
    case TypeCode::Syn: return kNotBuilt;
    case TypeCode::Grp: return use(ProcessGrp);
    case TypeCode::Pack: return kNotBuilt;
    case TypeCode::Gob: return kNotBuilt;
    case TypeCode::Trc: return kNotBuilt;
    case TypeCode::CDir: return use(ProcessCDir);
    case TypeCode::Zfs: return kNotBuilt;
    case TypeCode::Zip: return kNotBuilt;
    case TypeCode::Pkr: return use(ProcessPkr);
    case TypeCode::Slf: return kNotBuilt;
    case TypeCode::Far: return kNotBuilt;
    case TypeCode::Rfa: return kNotBuilt;
    case TypeCode::Drs: return kNotBuilt;
    case TypeCode::Cpr: return kNotBuilt;
    case TypeCode::Wad: return kNotBuilt;
    case TypeCode::Mdat: return kNotBuilt;
    case TypeCode::Pak: return kNotBuilt;  // ProcessPain, then ProcessSpak
    case TypeCode::Sad: return kNotBuilt;
    case TypeCode::Res: return kNotBuilt;
    case TypeCode::Sdat: return kNotBuilt;
    case TypeCode::Pod: return kNotBuilt;
    case TypeCode::MoorDat: return use(ProcessMoorDat);
    case TypeCode::Pbo: return use(ProcessPbo);
    case TypeCode::Xcr: return kNotBuilt;
    case TypeCode::IRes: return use(ProcessIRes);
    case TypeCode::Gsc: return kNotBuilt;
    case TypeCode::Snd: return kNotBuilt;
    case TypeCode::Vid: return kNotBuilt;
    case TypeCode::NasDat: return kNotBuilt;
    case TypeCode::Bkf: return kNotBuilt;
    case TypeCode::WW2: return kNotBuilt;
    case TypeCode::ZanPak: return kNotBuilt;
    case TypeCode::HRes: return kNotBuilt;
    case TypeCode::H4r: return kNotBuilt;
    case TypeCode::Brfa: return kNotBuilt;
    case TypeCode::Bsa: return kNotBuilt;
    case TypeCode::Rez: return use(ProcessRez);
    case TypeCode::Bif: return kNotBuilt;
    case TypeCode::Pk2: return kNotBuilt;
    case TypeCode::Gta: return use(ProcessGta);
    case TypeCode::PakChicken: return use(ProcessPak_chicken);
    case TypeCode::Ezd: return kNotBuilt;
    case TypeCode::Ffl: return kNotBuilt;
    case TypeCode::Box: return kNotBuilt;
    case TypeCode::Mpq: return kNotBuilt;
    case TypeCode::EtherRes: return kNotBuilt;
    case TypeCode::PakKreed: return kNotBuilt;
    case TypeCode::Emperor: return use(ProcessEmperor);
    case TypeCode::Lod: return kNotBuilt;
    case TypeCode::MC2Dat: return kNotBuilt;
    case TypeCode::Scw: return kNotBuilt;
    case TypeCode::H2O: return kNotBuilt;
    case TypeCode::Mas: return kNotBuilt;
    case TypeCode::DRes: return use(ProcessDRes);
    case TypeCode::Bf: return use(ProcessBf);
    case TypeCode::Ssa: return use(ProcessSsa);
    case TypeCode::Mix: return kNotBuilt;
    case TypeCode::Dpk: return kNotBuilt;
    case TypeCode::SWPack: return kNotBuilt;
    case TypeCode::Rss: return kNotBuilt;
    case TypeCode::Tmp: return kWithout;
    case TypeCode::GRes: return kNotBuilt;
    case TypeCode::Prince: return use(ProcessPrince);
    case TypeCode::Packed: return kNotBuilt;
    case TypeCode::Erb: return kNotBuilt;
    case TypeCode::XRts: return kNotBuilt;
    case TypeCode::M4b: return use(ProcessM4b);
    case TypeCode::Bfs: return kNotBuilt;
    case TypeCode::Sig76: return kWithout;
    case TypeCode::StOR: return kWithout;
    case TypeCode::Vrf: return use(ProcessVrf);
  }
  return kWithout;  // a value outside the enumeration
}

}  // namespace

bool readerBuilt(TypeCode code) { return readersOf(code).first != nullptr; }

OpenOutcome RunReaders(ArchiveState& state, TypeCode code) {
  Readers readers = readersOf(code);
  if (!readers.hasReader) return OpenOutcome::NoReader;
  if (!readers.first) return OpenOutcome::NotBuilt;
  const std::string chosenPath = state.archivePath;
  if (readers.first(state)) return OpenOutcome::Shown;
  if (!readers.second) return OpenOutcome::Refused;
  // The second reader starts from an empty table, whatever the first left.
  state.Cls();
  state.archivePath = chosenPath;
  if (readers.second(state)) return OpenOutcome::Shown;
  return OpenOutcome::Refused;
}

OpenResult OpenArchive(ArchiveState& state, const std::string& path) {
  state.Cls();
  state.archivePath = path;
  state.archiveExt = asciiUpper(extensionOf(path));
  OpenResult result;
  result.code = DetectType(state);
  if (result.code == TypeCode::Unknown) {
    state.host().message(state.host().text(text::kUnknownFormat));
    result.outcome = OpenOutcome::Unknown;
    return result;
  }
  result.outcome = RunReaders(state, result.code);
  return result;
}

}  // namespace vx
