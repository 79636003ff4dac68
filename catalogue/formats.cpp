#include "catalogue/formats.hpp"

namespace vx {
namespace {

using T = TypeCode;

// Extensions and games are filled in as each family's reader lands.
constexpr FormatInfo kFormats[] = {
    {T::Bigf, "ProcessViv, ProcessCBigf", "VIV/BIG; BIG", "", ""},
    {T::Pff, "ProcessPff", "PFF", "", ""},
    {T::WDir, "ProcessWDir", "DIR", ".DIR", "Worms: Armageddon; Worms World Party"},
    {T::Syn, "ProcessSyn", "SYN", "", ""},
    {T::Grp, "ProcessGrp", "GRP", ".GRP", "Duke Nukem 3D; Redneck Rampage; Shadow Warrior"},
    {T::Pack, "ProcessPak", "PAK", "", ""},
    {T::Gob, "ProcessGob", "GOB", "", ""},
    {T::Trc, "ProcessTrc", "TRC", "", ""},
    {T::CDir, "ProcessCDir", "DIR/PCK", ".DIR; .PCK", "Commandos"},
    {T::Zfs, "ProcessZfs", "ZFS", "", ""},
    {T::Zip, "ProcessZip", "by extension", "", ""},
    {T::Pkr, "ProcessPkr", "PKR", ".PKR", "Tony Hawk Pro Skater 2"},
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
    {T::MoorDat, "ProcessMoorDat", "DAT", ".DAT", "Moorhuhn 3; Moorhuhn Winter Edition; Moorhuhn X - XS"},
    {T::Pbo, "ProcessPbo", "PBO", ".PBO", "Operation Flashpoint"},
    {T::Xcr, "ProcessXcr", "XCR", "", ""},
    {T::IRes, "ProcessIRes", "RES", ".RES", "Project IGI 2: Covert Strike"},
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
    {T::Rez, "ProcessRez", "REZ", ".REZ", "Alien vs Predator 2; Blood 2; Captain Claw; Contract J.A.C.K.; Die Hard: Nakatomi Plaza; No One Lives Forever; No One Lives Forever 2; Schizm 2; Shogo: Mobile Armor Division"},
    {T::Bif, "ProcessBif", "BIF", "", ""},
    {T::Pk2, "ProcessPk2", "PK2", "", ""},
    {T::Gta, "ProcessGta", "IMG", ".DIR; .IMG", "Grand Theft Auto 3; Grand Theft Auto: Vice City"},
    {T::PakChicken, "ProcessPak_chicken", "PAK", ".PAK", "Chicken Shoot; Chicken Shoot X-Mas 2003"},
    {T::Ezd, "ProcessEzd", "EZD", "", ""},
    {T::Ffl, "ProcessFFL", "FFL", "", ""},
    {T::Box, "ProcessBox", "BOX", "", ""},
    {T::Mpq, "ProcessMpq", "MPQ", "", ""},
    {T::EtherRes, "ProcessEtherRes", "RES", "", ""},
    {T::PakKreed, "ProcessPak_Kreed", "PAK", "", ""},
    {T::Emperor, "ProcessEmperor", "RFD", ".RFH; .RFD", "Emperor: Battle For Dune"},
    {T::Lod, "ProcessLod", "LOD", "", ""},
    {T::MC2Dat, "ProcessMC2Dat", "DAT", "", ""},
    {T::Scw, "ProcessScw", "SCW", "", ""},
    {T::H2O, "ProcessH2O", "H2O", "", ""},
    {T::Mas, "ProcessMas", "MAS", "", ""},
    {T::DRes, "ProcessDRes", "RES", "any (by content)", ""},
    {T::Bf, "ProcessBf", "BF", ".BF", "Prince Of Persia: The Sands Of Time; Prince Of Persia: Warrior Within"},
    {T::Ssa, "ProcessSsa", "SSA", ".SSA", "Empires Dawn of the Modern World"},
    {T::Mix, "ProcessMix", "MIX", "", ""},
    {T::Dpk, "ProcessDpk", "DPK", "", ""},
    {T::SWPack, "ProcessSWPack", "PAK", "", ""},
    {T::Rss, "ProcessRss", "RSS", "", ""},
    {T::GRes, "ProcessGRes", "RES", "", ""},
    {T::Prince, "ProcessPrince", "BIG", ".FAT; .BIG", ""},
    {T::Packed, "ProcessPacked", "PACKED", "", ""},
    {T::Erb, "ProcessErb", "ERB", "", ""},
    {T::XRts, "ProcessXRts", "X/X-E", "", ""},
    {T::M4b, "ProcessM4b", "M4B", ".M4B", "Myst IV - Revelation"},
    {T::Bfs, "ProcessBfs", "BFS", "", ""},
    {T::Vrf, "ProcessVrf", "VexorRipper-файл", ".VRF", "index files of VexorRipper"},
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
