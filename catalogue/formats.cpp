/*
 * Holds two constant tables and hands them out as spans: rows that describe layouts for display,
 * and a flat list of extensions for matching. Both are written by hand and neither is derived from
 * the other, so adding a layout can mean editing both. They do differ: .UBN stands only in the
 * extension list, .FAT only in a layout row. The member search asks the extension list alone, so
 * an extension named just in a layout row does not make a member a candidate there.
 */
#include "catalogue/formats.hpp"

namespace vx {
namespace {

using T = TypeCode;

// Extensions and games are filled in as each family's reader lands.
constexpr FormatInfo kFormats[] = {
    {T::Bigf, "ProcessViv, ProcessCBigf", "VIV/BIG; BIG", ".VIV; .BIG", "Need For Speed 1 to 5; Need For Speed: Hot Pursuit 2; Need For Speed Underground 2; NHL 2002; FIFA 1999 to 2004"},
    {T::Pff, "ProcessPff", "PFF", ".PFF", "Armored Fist 3; Comanche 4; Delta Force; Delta Force 2; Delta Force: Black Hawk Down; Delta Force: Black Hawk Down - Team Sabre; Delta Force: Land Warrior; F22 Lightning 3; Joint Operations: Typhoon Rising; MIG 26 Fulcrum"},
    {T::WDir, "ProcessWDir", "DIR", ".DIR", "Worms: Armageddon; Worms World Party"},
    {T::Syn, "ProcessSyn", "SYN", ".SYN", "Breakneck; Mercedes-Benz: Truck Racing"},
    {T::Grp, "ProcessGrp", "GRP", ".GRP", "Duke Nukem 3D; Redneck Rampage; Shadow Warrior"},
    {T::Pack, "ProcessPak", "PAK", ".PAK", "Quake; Quake 2; Half-Life; Half-Life: Blue Shift; Half-Life: Counter-Strike; Half-Life: Opposing Force; Heretic 2; Hexen 2"},
    {T::Gob, "ProcessGob", "GOB", ".GOB", "Dark Forces; Indiana Jones 3D"},
    {T::Trc, "ProcessTrc", "TRC", ".TRC", "Jurassic War"},
    {T::CDir, "ProcessCDir", "DIR/PCK", ".DIR; .PCK", "Commandos"},
    {T::Zfs, "ProcessZfs", "ZFS", ".ZFS", "Interstate '76; Interstate '82"},
    {T::Zip, "ProcessZip", "by extension",
     ".NOB; .VL2; .MGZ; .MOB; .RVI; .RVR; .RVM; .PK3; .ZA; .DAT; .PAC; .CRF; .GRO; .BOS; .RES; .PK4",
     "Vampire: The Masquerade; Tribes 2; Metal Gear Solid; Master Of Orion 3; Revenant; Quake 3 Arena; "
     "Return To Castle Wolfenstein; Medal Of Honor: Allied Assault and Spearhead; Call of Duty and United "
     "Offensive; American McGee Alice; Heavy Metal F.A.K.K. 2; Jedi Knight 2: Jedi Outcast; Soldiers Of Fortune 1 "
     "and 2; Star Trek: Elite Force 2; Deadly Dozen; Deadly Dozen 2: Pacific Theater; Line Of Sight: Vietnam; "
     "Desperados: Wanted Dead Or Alive; System Shock 2; Thief; Thief 2; Serious Sam; Serious Sam 2; "
     "Fallout Tactics; Doom 3; Duke Nukem: Manhattan Project"},
    {T::Pkr, "ProcessPkr", "PKR", ".PKR", "Tony Hawk Pro Skater 2"},
    {T::Slf, "ProcessSlf", "SLF", ".SLF", "Jagged Alliance; Jagged Alliance 2"},
    {T::Far, "ProcessFar", "FAR", ".FAR", "The Sims"},
    {T::Rfa, "ProcessRfa", "RFA", ".RFA", "BattleField 1942 (demo and retail version); BattleField Vietnam"},
    {T::Drs, "ProcessDrs", "DRS-файл", ".DRS", "Age of Empires 2: Age of Kings"},
    {T::Cpr, "ProcessCpr", "CPR", ".CPR", "Patrician 2; Port Royale"},
    {T::Wad, "ProcessWad", "WAD", ".WAD", "Quake; Quake 2; Half-Life; Half-Life: Blue Shift; Counter-Strike; Half-Life: Opposing Force; Heretic 2; Gunman Cronicles; Conquest Of The New World"},
    {T::Mdat, "ProcessMdat", "DAT", ".DAT", ""},
    {T::Pak, "ProcessPain, ProcessSpak", "PAK", ".PAK", "Painkiller; other .PAK archives indexed from their last four bytes"},
    {T::Sad, "ProcessSad", "SAD", ".SAD", "Black & White"},
    {T::Res, "ProcessRes", "RES", ".RES", "RES archives beginning with \"EFB \""},
    {T::Sdat, "ProcessSdat", "DAT", ".DAT", "any .DAT archive that no other layout claims"},
    {T::Pod, "ProcessPod", "POD", ".POD", "Monster Truck Madness"},
    {T::MoorDat, "ProcessMoorDat", "DAT", ".DAT", "Moorhuhn 3; Moorhuhn Winter Edition; Moorhuhn X - XS"},
    {T::Pbo, "ProcessPbo", "PBO", ".PBO", "Operation Flashpoint"},
    {T::Xcr, "ProcessXcr", "XCR", ".XCR", "Warlords Battlecry; Warlords Battlecry 2; Warlords Battlecry 3"},
    {T::IRes, "ProcessIRes", "RES", ".RES", "Project IGI 2: Covert Strike"},
    {T::Gsc, "ProcessGsc", "GSC", ".GSC", "Cossacks"},
    {T::Snd, "ProcessSnd", "SND", ".SND", "Heroes 3; Heroes Chronicles"},
    {T::Vid, "ProcessVid", "VID", ".VID", "Heroes 3"},
    {T::NasDat, "ProcessNasDat", "DAT", ".DAT", "Nascar Racing; Nascar Racing 2"},
    {T::Bkf, "ProcessBkf", "BKF", ".BKF", "MotoRacer 1997"},
    {T::WW2, "ProcessWW2", "the extension", "any", ""},
    {T::ZanPak, "ProcessZanPak", "PAK", ".PAK", ".PAK archives beginning with a zero word"},
    {T::HRes, "ProcessHRes", "RES", ".RES", "RES archives with a 16-bit member count"},
    {T::H4r, "ProcessH4r", "H4R", ".H4R", "Heroes 4"},
    {T::Brfa, "ProcessBrfa", "RFA", ".RFA", "BattleField 1942; BattleField Vietnam"},
    {T::Bsa, "ProcessBsa", "BSA", ".BSA", "The Elder Scrolls 3: Morrowind"},
    {T::Rez, "ProcessRez", "REZ", ".REZ", "Alien vs Predator 2; Blood 2; Captain Claw; Contract J.A.C.K.; Die Hard: Nakatomi Plaza; No One Lives Forever; No One Lives Forever 2; Schizm 2; Shogo: Mobile Armor Division"},
    {T::Bif, "ProcessBif", "BIF", ".BIF", "Baldur's Gate; Baldur's Gate 2; IceWind Dale 2; Planescape: Torment"},
    {T::Pk2, "ProcessPk2", "PK2", ".PK2", "Tropico"},
    {T::Gta, "ProcessGta", "IMG", ".DIR; .IMG", "Grand Theft Auto 3; Grand Theft Auto: Vice City"},
    {T::PakChicken, "ProcessPak_chicken", "PAK", ".PAK", "Chicken Shoot; Chicken Shoot X-Mas 2003"},
    {T::Ezd, "ProcessEzd", "EZD", ".EZD", "Nuclear Titbit"},
    {T::Ffl, "ProcessFFL", "FFL", ".FFL", "Alien vs Predator"},
    {T::Box, "ProcessBox", "BOX", ".BOX", "Lemmings Revolution"},
    {T::Mpq, "ProcessMpq", "MPQ", ".MPQ; .SCM",
     "Diablo; Diablo 2; Starcraft; Starcraft: BroodWars; Warcraft 3: The Reign Of Chaos; Warcraft 3: The Frozen Throne"},
    {T::EtherRes, "ProcessEtherRes", "RES", ".RES", "Etherlords; Etherlords 2"},
    {T::PakKreed, "ProcessPak_Kreed", "PAK", ".PAK", "Kreed"},
    {T::Emperor, "ProcessEmperor", "RFD", ".RFH; .RFD", "Emperor: Battle For Dune"},
    {T::Lod, "ProcessLod", "LOD", ".LOD", "Heroes Chronicles Series"},
    {T::MC2Dat, "ProcessMC2Dat", "DAT", ".DAT", "Midnight Club 2 (Music Only)"},
    {T::Scw, "ProcessScw", "SCW", ".SCW", "Lord Of The Rings: Return Of King"},
    {T::H2O, "ProcessH2O", "H2O", ".H2O", "Lord Of The Rings: War Of Ring"},
    {T::Mas, "ProcessMas", "MAS", ".MAS", "Nascar SimRacing; Nascar Thunder TM 2004"},
    {T::DRes, "ProcessDRes", "RES", "any (by content)", ""},
    {T::Bf, "ProcessBf", "BF", ".BF", "Prince Of Persia: The Sands Of Time; Prince Of Persia: Warrior Within"},
    {T::Ssa, "ProcessSsa", "SSA", ".SSA", "Empires Dawn of the Modern World"},
    {T::Mix, "ProcessMix", "MIX", ".MIX", "Command & Conquer: Renegade"},
    {T::Dpk, "ProcessDpk", "DPK", ".DPK", "Starmageddon"},
    {T::SWPack, "ProcessSWPack", "PAK", "any (by content)", ""},
    {T::Rss, "ProcessRss", "RSS", ".RSS", "Agent: Special task; Petka & Vich 3"},
    {T::GRes, "ProcessGRes", "RES", ".RES", "Gooka: The Mystery of Janatris"},
    {T::Prince, "ProcessPrince", "BIG", ".FAT; .BIG", ""},
    {T::Packed, "ProcessPacked", "PACKED", ".PACKED", "Scrapland"},
    {T::Erb, "ProcessErb", "ERB", ".ERB", "Evil Genius"},
    {T::XRts, "ProcessXRts", "X/X-E", ".X, .X-E", "Army Men RTS"},
    {T::M4b, "ProcessM4b", "M4B", ".M4B", "Myst IV - Revelation"},
    {T::Bfs, "ProcessBfs", "BFS", ".BFS", "Flat Out"},
    {T::Vrf, "ProcessVrf", "VexorRipper-файл", ".VRF", "index files of VexorRipper"},
    {T::DoomWad, "ProcessDoomWad", "WAD (Doom)", ".WAD",
     "Doom; Doom II; Final Doom; Heretic; Hexen; Strife; Chex Quest; Freedoom; FreeDM; the source ports' own WADs"},
};

// MayBeArchive upper-cases a member's extension and looks for an equal entry here, so an entry
// must be in upper case and start with the dot; ".dpk" would match nothing. Whole strings are
// compared, which is why ".X" and ".X-E" both need a place. Position does not affect that lookup,
// but callers of supportedExtensions() see the entries in this order. Each entry added has a cost:
// members with that extension become candidates in a nested search, and those that are packed are
// copied out before their content can be judged.
constexpr std::string_view kSupportedExtensions[] = {
    ".DPK", ".UBN", ".M4B", ".BFS", ".X-E", ".X",   ".ERB", ".PACKED", ".TMP", ".RSS", ".VRF", ".PK4", ".MIX", ".SSA",
    ".BF",  ".PCK", ".MAS", ".H2O", ".SCW", ".BND", ".RFH", ".RFD",    ".MPQ", ".SCM", ".LOD", ".ABG", ".XCR", ".BSA",
    ".SQG", ".SQM", ".SQS", ".MOB", ".MGZ", ".BKF", ".POD", ".ZFS",    ".FAR", ".PKR", ".PK2", ".VL2", ".NOB", ".TRC",
    ".BOX", ".SLF", ".X13", ".IMG", ".BOS", ".VID", ".SND", ".CRF",    ".H4R", ".GRO", ".RVI", ".RVM", ".RVR", ".WAD",
    ".RES", ".CPR", ".PBO", ".ZA",  ".PAC", ".GOB", ".DIR", ".DAT",    ".GSC", ".PAK", ".SAD", ".BIF", ".SYN", ".REZ",
    ".RFA", ".FFL", ".DRS", ".PK3", ".VIV", ".BIG", ".PFF", ".EZD",    ".GRP",
};
// The array takes its size from its initialisers, so this catches an entry lost or added by
// accident. A forgotten comma is caught too: ".ZA" ".PAC" would join into the single string
// ".ZA.PAC" and leave 78 entries. The check sees only the count, so a misspelt, repeated or
// swapped entry still builds. Change the number together with the list.
static_assert(std::size(kSupportedExtensions) == 79);

}  // namespace

// Rows are meant to be read by people, and the extensions text is no key. Five rows give just
// ".PAK", so an extension does not lead to one layout. The field may also list several extensions,
// parted by "; " in most such rows but by ", " in the XRts row, or hold words such as "any (by
// content)". The games text may be empty, as for Mdat, and the readers text may name two readers,
// as for Bigf. The type code is the field to look a row up by.
std::span<const FormatInfo> allFormats() { return kFormats; }
// Returns a pointer and a length into the static table, so a call copies nothing and is cheap
// enough to make for each member tested. The length follows the array by itself. The span and its
// strings stay valid for the whole run, and callers may keep them. Code that wants .ZIP accepted
// has to add it, as MayBeArchive does.
std::span<const std::string_view> supportedExtensions() { return kSupportedExtensions; }

}  // namespace vx
