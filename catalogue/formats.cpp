#include "catalogue/formats.hpp"

namespace vx {
namespace {

using T = TypeCode;

// Extensions and games are filled in as each family's reader lands.
constexpr FormatInfo kFormats[] = {
    {T::Bigf, "ProcessViv, ProcessCBigf", "VIV/BIG; BIG", "", ""},
    {T::Pff, "ProcessPff", "PFF", "", ""},
    {T::WDir, "ProcessWDir", "DIR", "", ""},
    {T::Syn, "ProcessSyn", "SYN", "", ""},
    {T::Grp, "ProcessGrp", "GRP", ".GRP", "Duke Nukem 3D; Redneck Rampage; Shadow Warrior"},
    {T::Pack, "ProcessPak", "PAK", "", ""},
    {T::Gob, "ProcessGob", "GOB", "", ""},
    {T::Trc, "ProcessTrc", "TRC", "", ""},
    {T::CDir, "ProcessCDir", "DIR/PCK", "", ""},
    {T::Zfs, "ProcessZfs", "ZFS", "", ""},
    {T::Zip, "ProcessZip", "by extension", "", ""},
    {T::Pkr, "ProcessPkr", "PKR", "", ""},
    {T::Slf, "ProcessSlf", "SLF", "", ""},
    {T::Far, "ProcessFar", "FAR", "", ""},
    {T::Rfa, "ProcessRfa", "RFA", "", ""},
    {T::Drs, "ProcessDrs", "DRS-файл", "", ""},
    {T::Cpr, "ProcessCpr", "CPR", "", ""},
    {T::Wad, "ProcessWad", "WAD", "", ""},
    {T::Mdat, "ProcessMdat", "DAT", "", ""},
    {T::Pak, "ProcessPain, ProcessSpak", "PAK", "", ""},
    {T::Sad, "ProcessSad", "SAD", "", ""},
    {T::Res, "ProcessRes", "RES", "", ""},
    {T::Sdat, "ProcessSdat", "DAT", "", ""},
    {T::Pod, "ProcessPod", "POD", "", ""},
    {T::MoorDat, "ProcessMoorDat", "DAT", "", ""},
    {T::Pbo, "ProcessPbo", "PBO", "", ""},
    {T::Xcr, "ProcessXcr", "XCR", "", ""},
    {T::IRes, "ProcessIRes", "RES", "", ""},
    {T::Gsc, "ProcessGsc", "GSC", "", ""},
    {T::Snd, "ProcessSnd", "SND", "", ""},
    {T::Vid, "ProcessVid", "VID", "", ""},
    {T::NasDat, "ProcessNasDat", "DAT", "", ""},
    {T::Bkf, "ProcessBkf", "BKF", "", ""},
    {T::WW2, "ProcessWW2", "the extension", "", ""},
    {T::ZanPak, "ProcessZanPak", "PAK", "", ""},
    {T::HRes, "ProcessHRes", "RES", "", ""},
    {T::H4r, "ProcessH4r", "H4R", "", ""},
    {T::Brfa, "ProcessBrfa", "RFA", "", ""},
    {T::Bsa, "ProcessBsa", "BSA", "", ""},
    {T::Rez, "ProcessRez", "REZ", "", ""},
    {T::Bif, "ProcessBif", "BIF", "", ""},
    {T::Pk2, "ProcessPk2", "PK2", "", ""},
    {T::Gta, "ProcessGta", "IMG", "", ""},
    {T::PakChicken, "ProcessPak_chicken", "PAK", "", ""},
    {T::Ezd, "ProcessEzd", "EZD", "", ""},
    {T::Ffl, "ProcessFFL", "FFL", "", ""},
    {T::Box, "ProcessBox", "BOX", "", ""},
    {T::Mpq, "ProcessMpq", "MPQ", ".MPQ; .SCM",
     "Diablo; Diablo 2; Starcraft; Starcraft: BroodWars; Warcraft 3: The Reign Of Chaos; Warcraft 3: The Frozen Throne"},
    {T::EtherRes, "ProcessEtherRes", "RES", "", ""},
    {T::PakKreed, "ProcessPak_Kreed", "PAK", "", ""},
    {T::Emperor, "ProcessEmperor", "RFD", "", ""},
    {T::Lod, "ProcessLod", "LOD", "", ""},
    {T::MC2Dat, "ProcessMC2Dat", "DAT", "", ""},
    {T::Scw, "ProcessScw", "SCW", "", ""},
    {T::H2O, "ProcessH2O", "H2O", "", ""},
    {T::Mas, "ProcessMas", "MAS", "", ""},
    {T::DRes, "ProcessDRes", "RES", "", ""},
    {T::Bf, "ProcessBf", "BF", "", ""},
    {T::Ssa, "ProcessSsa", "SSA", "", ""},
    {T::Mix, "ProcessMix", "MIX", "", ""},
    {T::Dpk, "ProcessDpk", "DPK", "", ""},
    {T::SWPack, "ProcessSWPack", "PAK", "", ""},
    {T::Rss, "ProcessRss", "RSS", "", ""},
    {T::GRes, "ProcessGRes", "RES", "", ""},
    {T::Prince, "ProcessPrince", "BIG", "", ""},
    {T::Packed, "ProcessPacked", "PACKED", "", ""},
    {T::Erb, "ProcessErb", "ERB", "", ""},
    {T::XRts, "ProcessXRts", "X/X-E", "", ""},
    {T::M4b, "ProcessM4b", "M4B", "", ""},
    {T::Bfs, "ProcessBfs", "BFS", "", ""},
    {T::Vrf, "ProcessVrf", "VexorRipper-файл", "", ""},
};

constexpr std::string_view kSupportedExtensions[] = {
    ".DPK", ".UBN", ".M4B", ".BFS", ".X-E", ".X",   ".ERB", ".PACKED", ".TMP", ".RSS", ".VRF", ".PK4", ".MIX", ".SSA",
    ".BF",  ".PCK", ".MAS", ".H2O", ".SCW", ".BND", ".RFH", ".RFD",    ".MPQ", ".SCM", ".LOD", ".ABG", ".XCR", ".BSA",
    ".SQG", ".SQM", ".SQS", ".MOB", ".MGZ", ".BKF", ".POD", ".ZFS",    ".FAR", ".PKR", ".PK2", ".VL2", ".NOB", ".TRC",
    ".BOX", ".SLF", ".X13", ".IMG", ".BOS", ".VID", ".SND", ".CRF",    ".H4R", ".GRO", ".RVI", ".RVM", ".RVR", ".WAD",
    ".RES", ".CPR", ".PBO", ".ZA",  ".PAC", ".GOB", ".DIR", ".DAT",    ".GSC", ".PAK", ".SAD", ".BIF", ".SYN", ".REZ",
    ".RFA", ".FFL", ".DRS", ".PK3", ".VIV", ".BIG", ".PFF", ".EZD",    ".GRP",
};
static_assert(std::size(kSupportedExtensions) == 79);

}  // namespace

std::span<const FormatInfo> allFormats() { return kFormats; }
std::span<const std::string_view> supportedExtensions() { return kSupportedExtensions; }

}  // namespace vx
