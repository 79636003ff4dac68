// The rows of the file-type filter: the all-supported row and one row per
// game, each a description and its masks.

#include "app/filter_rows.hpp"

namespace vx::app {
namespace {

// Patterns of the all-supported row, in their order.
constexpr const char* kAllSupportedMasks[] = {
    "*.dpk", "*.ubn", "*.m4b", "*.bfs", "*.x-e", "*.x", "*.erb", "*.packed", "*.tmp", "*.rss", "*.vrf",
    "*.pk4", "*.mix", "*.ssa", "*.bf", "*.pck", "*.mas", "*.h2o", "*.scw", "*.bnd", "*.rfh", "*.rfd", "*.mpq",
    "*.scm", "*.lod", "*.abg", "*.xcr", "*.bsa", "*.sqg", "*.sqm", "*.sqs", "*.mob", "*.mgz", "*.bkf",
    "*.pod", "*.zfs", "*.far", "*.pkr", "*.pk2", "*.vl2", "*.nob", "*.trc", "*.box", "*.slf", "*.x13",
    "*.img", "*.bos", "*.vid", "*.snd", "*.crf", "*.h4r", "*.gro", "*.rvi", "*.rvm", "*.rvr", "*.wad",
    "*.res", "*.cpr", "*.pbo", "*.za", "*.pac", "*.gob", "*.dir", "*.dat", "*.gsc", "*.pak", "*.sad", "*.bif",
    "*.syn", "*.rez", "*.rfa", "*.ffl", "*.drs", "*.pk3", "*.viv", "*.big", "*.pff", "*.ezd", "*.grp",
};

// Game titles with the extensions of their archives; the masks are the
// extensions in the last parentheses, in lower case.
constexpr const char* kGameRows[] = {
    "Alexander: Fortune favors the blood (*.PAK)",
    "Arcanum (*.DAT)",
    "Age of Empires 2: Age of Kings (*.DRS)",
    "Agent: Special task (*.RSS)",
    "Alien vs Predator (*.FFL)",
    "Alien vs Predator 2 (*.REZ)",
    "Allods (*.RES)",
    "Allods 2 (*.RES)",
    "American McGee Alice (*.PK3)",
    "Armored Fist 3 (*.PFF)",
    "Army Men RTS (*.X,*.X-E)",
    "Baldur's Gate (*.BIF)",
    "Baldur's Gate 2 (*.BIF)",
    "BattleField 1942 (DEMO) (*.RFA)",
    "BattleField 1942 Retail version (*.RFA)",
    "BattleField Vietnam (*.RFA)",
    "Beer. The Last Einhof (*.DAT)",
    "Black & White (*.SAD)",
    "Black Oasis (*.RES)",
    "Blitzkrieg (*.PAK)",
    "Blood 2 (*.REZ)",
    "Blood Net (*.ML,*.PL,*.SL)",
    "Breakneck (*.SYN)",
    "Call of Duty (*.PK3)",
    "Call of Duty: United Offensive (*.PK3)",
    "Captain Claw (*.REZ)",
    "Chicken Shoot (*.PAK)",
    "Chicken Shoot X-Mas 2003(*.PAK)",
    "Clans (*.DAT)",
    "Code of access: Paradise (*.PAK)",
    "Colin McRae Rally 04 (*.BIG)",
    "Contract J.A.C.K. (*.REZ)",
    "Comanche 4 (*.PFF)",
    "Command & Conquer: Generals (*.BIG)",
    "Command & Conquer: Generals - Zero Hour(*.BIG)",
    "Command & Conquer: Renegade (*.MIX)",
    "Commandos (*.DIR)",
    "Conquest Of The New World (*.WAD)",
    "Cossacs (*.GSC)",
    "Crime Cities (*.PAK,*.DAT)",
    "Dark Forces (*.GOB)",
    "Deadly Dozen (*.ZA)",
    "Deadly Dozen 2: Pacific Theater (*.ZA)",
    "Delta Force (*.PFF)",
    "Delta Force 2 (*.PFF)",
    "Delta Force: Black Hawk Down (*.PFF)",
    "Delta Force: Black Hawk Down - Team Sabre (*.PFF)",
    "Delta Force: Land Warrior (*.PFF)",
    "Deimos Rising (*.PAK)",
    "Desperados: Wanted Dead Or Alive (*.PAC)",
    "DTM Race Driver 2 (*.BIG)",
    "Diablo (*.MPQ)",
    "Diablo 2 (*.MPQ)",
    "Die Hard: Nakatomi Plaza (*.REZ)",
    "Doom 3 (*.PK4)",
    "Doom, Heretic, Hexen, Strife, Freedoom (*.WAD)",
    "Duke Nukem 3D (*.GRP)",
    "Duke Nukem: Manhattan Project (*.ZIPFS)",
    "Emperor: Battle For Dune (*.RFD,*.RFH)",
    "Empires Dawn of the Modern World (*.SSA)",
    "Etherlords (*.RES)",
    "Etherlords 2 (*.RES)",
    "Evil Islands (*.RES)",
    "Evil Genius (*.ERB)",
    "Eye Of The Beholder (*.PAK)",
    "F22 Lightning 3 (*.PFF)",
    "Fallout Tactics (*.BOS)",
    "Flat Out (*.BFS)",
    "Far Cry (*.PAK)",
    "FIFA 1999 (*.BIG,*.ABG)",
    "FIFA 2000 (*.BIG,*.ABG)",
    "FIFA 2001 (*.BIG,*.ABG)",
    "FIFA 2002 (*.BIG,*.ABG)",
    "FIFA 2004 (*.BIG,*.VIV)",
    "Gooka: The Mystery of Janatris (*.RES)",
    "Grand Theft Auto 3 (*.DIR,*.IMG)",
    "Grand Theft Auto: Vice City (*.DIR,*.IMG)",
    "Gunman Cronicles (*.WAD)",
    "Half-Life (*.PAK,*.WAD)",
    "Half-Life: Blue Shift (*.PAK,*.WAD)",
    "Half-Life: Counter-Strike (*.PAK,*.WAD)",
    "Half-Life: Opposing Force (*.PAK,*.WAD)",
    "Hands of Fate (*.PAK)",
    "Heavy Metal F.A.K.K. 2 (*.PK3)",
    "Heretic 2 (*.PAK,*.WAD)",
    "Heroes Chronicles Series (*.LOD,*.SND)",
    "Hexen 2 (*.PAK)",
    "Heroes 3 (*.LOD,*.SND,*.VID)",
    "Heroes 4 (*.H4R)",
    "Hooligans (*.X13)",
    "Hot Rod American Street Drag (*.ROD)",
    "Hotel Giant (*.RES)",
    "IceWind Dale 2 (*.BIF)",
    "Indiana Jones 3D (*.GOB)",
    "Indycar Racing 2 (*.DAT)",
    "Interstate '76 (*.ZFS)",
    "Interstate '82 (*.ZFS)",
    "Imperial Glory (*.PAK)",
    "Jagged Alliance (*.SLF)",
    "Jagged Alliance 2 (*.SLF)",
    "Jedi Knight 2: Jedi Outcast (*.PK3)",
    "Joint Operations: Typhoon Rising (*.PFF)",
    "Jurassic War (*.TRC)",
    "Kindom Under Fire (*.RES,*.DAT)",
    "Kreed (*.PAK)",
    "Lemmings Revolution (*.BOX)",
    "Line Of Sight: Vietnam (*.ZA)",
    "Lord Of The Rings: Return Of King (*.SCW)",
    "Lord Of The Rings: War Of Ring (*.H2O)",
    "Lord Of The Rings: Battle for Middle Earth (*.BIG)",
    "M.A.X. (*.RES)",
    "Master Of Orion 3 (*.MOB)",
    "Medal Of Honor: Allied Assault (*.PK3)",
    "Medal Of Honor: Allied Assault - Spearhead (*.PK3)",
    "Mercedes-Benz: Truck Racing (*.SYN)",
    "Metal Gear Solid (*.MGZ)",
    "Midnight Club 2 (Music Only) (*.DAT)",
    "MIG 26 Fulcrum (*.PFF)",
    "Monster Truck Madness (*.POD)",
    "Moorhuhn 3 (*.DAT)",
    "Moorhuhn Winter Edition (*.DAT)",
    "Moorhuhn X - XS (*.DAT)",
    "MotoRacer 1997 (*.BKF)",
    "Myst IV - Revelation (*.M4B)",
    "Nascar Racing (*.DAT)",
    "Nascar Racing 2 (*.DAT)",
    "Nascar SimRacing (*.MAS)",
    "Nascar Thunder TM 2004 (*.MAS)",
    "Need For Speed (*.VIV)",
    "Need For Speed 2 (*.VIV)",
    "Need For Speed 3: Hot Pursuit (*.VIV)",
    "Need For Speed 4: High Stakes (*.VIV)",
    "Need For Speed 5: Porsche 2000 (*.VIV)",
    "Need For Speed: Hot Pursuit 2 (*.VIV)",
    "Need For Speed Underground 2 (partial support)(*.VIV)",
    "Neighbours From Hell (*.BND)",
    "Neighbours From Hell 2 (*.BND)",
    "NHL 2002 (*.VIV)",
    "No One Lives Forever (*.REZ)",
    "No One Lives Forever 2 (*.REZ)",
    "Nuclear Titbit (*.EZD)",
    "Operation Flashpoint (*.PBO)",
    "Ostrich Runner (*.PUCK)",
    "Outfront (*.PAK)",
    "Painkiller (*.PAK)",
    "Panzer General 2 (*.DAT)",
    "Patrician 2 (*.CPR)",
    "Perimeter (*.PAK)",
    "Petka & Vich 3 (*.RSS)",
    "Planescape: Torment (*.BIF)",
    "Port Royale (*.CPR)",
    "Prince Of Persia: The Sands Of Time (*.BF)",
    "Prince Of Persia: Warrior Within (*.BF,*.RES)",
    "Project IGI 2: Covert Strike (*.RES)",
    "Quake (*.PAK,*.WAD)",
    "Quake 2 (*.PAK,*.WAD)",
    "Quake 3 Arena (*.PK3)",
    "Redneck Rampage (*.GRP)",
    "Return To Castle Wolfenstein (*.PK3)",
    "Revenant (*.RVI,*.RVM,*.RVR)",
    "S.W.A.T.3 (*.RES)",
    "Sabotain: Break the Rules (*.SAB)",
    "Sanity: Aiken`sArtifact (*.S2Z)",
    "Schizm 2 (*.REZ)",
    "Scrapland (*.PACKED)",
    "Search & Rescue: Vietnam MedEvac (*.PAK)",
    "Serious Sam (*.GRO)",
    "Serious Sam 2 (*.GRO)",
    "Shadow Warrior (*.GRP)",
    "Shogo: Mobile Armor Division (*.REZ)",
    "Soldars of Anarhi (*.UBN)",
    "Soldiers Of Fortune (*.PK3)",
    "Soldiers Of Fortune 2: Double Helix (*.PK3)",
    "Star Trek: Elite Force 2 (*.PK3)",
    "Star Wars Jedi Knight 2: Jedi OutCast (*.PK3)",
    "Starcraft: BroodWars (*.MPQ,*.SCM)",
    "Starcraft BroodWar (*.MPQ,*.SCM)",
    "Starmageddon (*.DPK)",
    "System Shock 2 (*.CRF)",
    "The Elder Scrolls 3: Morrowind (*.BSA)",
    "The Fall - Last Days of Gaia (*.ubn)",
    "The Sims (*.FAR)",
    "Thief (*.CRF)",
    "Thief 2 (*.CRF)",
    "TOCA Race Driver 2 (*.BIG)",
    "Tony Hawk Pro Skater 2 (*.PKR)",
    "Tribes 2 (*.VL2)",
    "Trickstyle (*.PAK)",
    "Tropico (*.PK2)",
    "UEFA Euro 2004 (*.BIG)",
    "Uplink (*.DAT)",
    "Vampire: The Masquerade (*.NOB)",
    "Warcraft 3: The Reign Of Chaos (*.MPQ)",
    "Warcraft 3: The Frozen Throne (*.MPQ)",
    "Warlords Battlecry (*.XCR)",
    "Warlords Battlecry 2 (*.XCR)",
    "Warlords Battlecry 3 (*.XCR)",
    "Wayne`s World (*.GXL)",
    "Worms World Party (*.DIR)",
    "Worms: Armageddon (*.DIR)",
    "WW2 Fighters (*.SQG,*.SQM,*.SQS)",
    "Zanzarah (*.PAK)",
    "Zax (*.DAT)",
};

}  // namespace

// Derives a row's masks from its title, so the table needs no second column. The text between the
// last pair of parentheses is cut at the commas, and each part is trimmed and lowered: a title
// ending in "(*.X,*.X-E)" gives "*.x" and "*.x-e", in that order.
QStringList masksOfDescription(const QString& description) {
  // Searched from the end because a title may have parentheses of its own: in one ending in
  // "(DEMO) (*.RFA)" a search from the front would stop at DEMO.
  qsizetype open = description.lastIndexOf(QLatin1Char('('));
  qsizetype close = description.lastIndexOf(QLatin1Char(')'));
  QStringList masks;
  // Covers a title without parentheses (both -1), one with only an opening one, and a last closing
  // one that comes before the last opening one. Past this test close is greater than open, so the
  // length handed to mid() is zero or more; a length of -1 would make mid() run to the end of the
  // title.
  if (open < 0 || close < open) return masks;
  // With the opening one at 8 and the closing one at 14, mid(9, 5) takes the five characters
  // "*.DAT". Empty parentheses give a length of zero, and SkipEmptyParts then yields no mask
  // rather than one empty mask.
  for (const QString& mask : description.mid(open + 1, close - open - 1).split(QLatin1Char(','), Qt::SkipEmptyParts))
    masks << mask.trimmed().toLower();
  return masks;
}

// Builds the rows afresh on each call: row 0 is the all-supported row under the caller's words,
// and row i + 1 is entry i of kGameRows. Several rows may share a mask, as the *.pak rows do, so a
// mask alone does not identify a row.
std::vector<FilterRow> filterRows(const QString& allSupported) {
  std::vector<FilterRow> rows;
  // The one is for the all-supported row; with it the vector reaches its final size without
  // growing again.
  rows.reserve(1 + kGameRowCount);
  FilterRow all{allSupported, {}};
  // These masks come from their own table, not from the game rows, and are taken as written,
  // already in lower case. A mask added to a game row alone stays out of this row, as *.zipfs
  // does.
  for (const char* mask : kAllSupportedMasks) all.masks << QString::fromLatin1(mask);
  rows.push_back(std::move(all));
  for (const char* game : kGameRows) {
    // Read as UTF-8, so a title with letters outside ASCII would come through whole. The
    // description keeps its parentheses and capitals; only the masks are lowered.
    QString description = QString::fromUtf8(game);
    rows.push_back({description, masksOfDescription(description)});
  }
  return rows;
}

// Writes the rows as one string of alternating fields, description then masks: two rows come out
// as "All|*.a;*.b|Game (*.C)|*.c". Row n owns fields 2n and 2n + 1, counting from 0. No rows give
// an empty string, and no bar is added at the end.
QString filterText(const std::vector<FilterRow>& rows) {
  QStringList parts;
  // A row without masks still adds an empty field, which keeps the later descriptions on even
  // places. Nothing is escaped, so a description must not contain a bar, nor a mask a semicolon.
  // The titles part their masks with commas; here semicolons join them.
  for (const FilterRow& row : rows) parts << row.description << row.masks.join(QLatin1Char(';'));
  return parts.join(QLatin1Char('|'));
}

// Ties the table to the count that filterRows() reserves by: adding or removing a title means
// changing kGameRowCount too, or the build stops. It also catches a forgotten comma, since the
// compiler joins two neighbouring literals into one entry.
static_assert(sizeof(kGameRows) / sizeof(kGameRows[0]) == kGameRowCount);
// The same guard for the patterns: dropping one, or losing a comma so that two run together into a
// single mask, makes the count 78 and stops the build. A pattern added on purpose needs this
// number raised with it. Only the count is checked, so a repeated or misspelt pattern passes.
static_assert(sizeof(kAllSupportedMasks) / sizeof(kAllSupportedMasks[0]) == 79);

}  // namespace vx::app
