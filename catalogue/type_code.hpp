#pragma once
// The small integer by which detection picks a reader. The values are fixed:
// other tools read them from `vexor detect` and `vexor list --tsv`. The codes
// up to 100 are those of the program's Windows forerunner; codes above 100
// are layouts added since.

namespace vx {

enum class TypeCode : int {
  Unknown = 0,
  Bigf = 1,  // BIGF/BIG4: ProcessViv, then ProcessCBigf
  Pff = 2,
  WDir = 3,
  Syn = 4,
  Grp = 5,
  Pack = 6,
  Gob = 7,
  Trc = 8,
  CDir = 9,
  Zfs = 10,
  Zip = 11,
  Pkr = 12,
  Slf = 13,
  Far = 14,
  Rfa = 15,
  Drs = 16,
  Cpr = 17,
  Wad = 18,
  Mdat = 19,
  Pak = 20,  // ProcessPain, then ProcessSpak
  Sad = 21,
  Res = 22,
  Sdat = 23,
  Pod = 24,
  MoorDat = 25,
  Pbo = 26,
  Xcr = 27,
  IRes = 28,
  Gsc = 29,
  Snd = 30,
  Vid = 31,
  NasDat = 32,
  Bkf = 33,
  WW2 = 34,
  ZanPak = 35,
  HRes = 36,
  H4r = 37,
  Brfa = 38,
  Bsa = 40,
  Rez = 41,
  Bif = 42,
  Pk2 = 43,
  Gta = 44,
  PakChicken = 45,
  Ezd = 47,
  Ffl = 48,
  Box = 49,
  Mpq = 50,
  EtherRes = 51,
  PakKreed = 52,
  Emperor = 53,
  Lod = 54,
  MC2Dat = 55,
  Scw = 56,
  H2O = 57,
  Mas = 58,
  DRes = 60,
  Bf = 61,
  Ssa = 62,
  Mix = 63,
  Dpk = 64,
  SWPack = 66,
  Rss = 67,
  Tmp = 68,  // recognised, no reader
  GRes = 69,
  Prince = 70,
  Packed = 71,
  Erb = 72,
  XRts = 73,
  M4b = 74,
  Bfs = 75,
  Sig76 = 76,  // recognised, no reader
  StOR = 77,   // recognised, no reader
  Vrf = 100,
  DoomWad = 101,  // "IWAD"/"PWAD": tested after everything else
};

constexpr int toInt(TypeCode code) { return static_cast<int>(code); }

}  // namespace vx
