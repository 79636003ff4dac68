// The settings file, the preview folder and the language library.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "app/preview_folder.hpp"
#include "app/private_folder.hpp"
#include "app/settings.hpp"
#include "plugins/language_bridge.hpp"
#include "tests/fixtures.hpp"

namespace vx {
namespace {

using shell::Settings;

// Section and key names are matched without regard to case, and saving must leave lines it does
// not own untouched.
TEST(Settings, ReadsAFileWrittenOnWindowsAndKeepsOtherKeys) {
  test::TempDir dir;
  // Longer than the 2047 characters that are kept of a path, so loading has to cut it.
  std::string longPath(3000, 'p');
  auto file = test::writeFixture(dir.path(), "vexorextractor.ini",
                                 "[Other]\r\nKeep=me ; not a comment\r\n\r\n[main options]\r\nlanguage=2\r\n"
                                 "ExtractDir=C:\\Games\\Out;x\r\nLastPath=" + longPath + "\r\nExtra=stays\r\n");
  auto loaded = shell::LoadINI(file);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->language, 2);
  EXPECT_EQ(loaded->extractDir, "C:\\Games\\Out;x");  // backslashes and ';' are kept
  EXPECT_EQ(loaded->lastPath, std::string(2047, 'p'));
  // The file has no CodePage or KeepNamesAsStored key, so both take their defaults.
  EXPECT_EQ(loaded->codePage, 1251);
  EXPECT_FALSE(loaded->keepNamesAsStored);

  // The values follow the order of the struct's fields: language, extractDir, lastPath, codePage,
  // sizesInBytes, recentArchives, keepNamesAsStored.
  Settings changed{1, "/home/u/out", "/home/u/games", 1252, false, {}, true};
  ASSERT_TRUE(shell::SaveINI(file, changed));
  std::string text = test::readFile(file);
  EXPECT_NE(text.find("[Other]\r\nKeep=me ; not a comment\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nKeepNamesAsStored=1\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Extra=stays\r\n"), std::string::npos);
  // The lower-case key must be replaced, not left beside a new "Language=1", or a later load could
  // pick up the old value.
  EXPECT_EQ(text.find("language=2"), std::string::npos);
  auto again = shell::LoadINI(file);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->language, 1);
  EXPECT_EQ(again->extractDir, "/home/u/out");
  EXPECT_EQ(again->lastPath, "/home/u/games");
  EXPECT_EQ(again->codePage, 1252);
  EXPECT_TRUE(again->keepNamesAsStored);
}

TEST(Settings, FirstRunAndFallbacks) {
  test::TempDir dir;
  EXPECT_FALSE(shell::LoadINI(dir / "vexorextractor.ini"));  // the first run
  // The folder "sub" does not exist yet, so saving has to create it.
  ASSERT_TRUE(shell::SaveINI(dir / "sub/vexorextractor.ini", Settings{}));
  // Pins the key order, the defaults and the CRLF line ends of a new file. ExtractJobs is absent
  // because its default is 0.
  EXPECT_EQ(test::readFile(dir / "sub/vexorextractor.ini"),
            "[Main Options]\r\nLanguage=1\r\nExtractDir=\r\nLastPath=\r\nCodePage=1251\r\nSizesInBytes=0\r\n"
            "RecentArchives=\r\nKeepNamesAsStored=0\r\n");
  // Language numbers run from 1 to count, and anything outside falls back to 1: 99 of 3 gives 1,
  // while 2 of 2 stays 2.
  struct Row { int stored, count, used; } rows[] = {{0, 2, 1}, {99, 3, 1}, {-5, 2, 1}, {2, 2, 2}};
  for (auto r : rows) EXPECT_EQ(shell::validLanguage(r.stored, r.count), r.used);
  EXPECT_EQ(shell::existingFolderOr((dir / "gone").string(), "/fallback"), "/fallback");
  EXPECT_EQ(shell::existingFolderOr(dir.path().string(), "/fallback"), dir.path().string());
  EXPECT_EQ(shell::existingFolderOr("", "/fallback"), "/fallback");
}

TEST(Settings, RecentArchivesAndSizesKeepTheirOwnKeys) {
  test::TempDir dir;
  auto file = test::writeFixture(dir.path(), "vexorextractor.ini", "[Main Options]\r\nLanguage=2\r\nMine=kept\r\n");
  std::vector<std::string> recent;
  // Each path is 7 + 300 + 4 = 311 bytes and goes to the front, so the list reads from "l"
  // downwards and drops its oldest entries once full.
  for (int i = 0; i < 12; ++i) shell::rememberArchive(recent, "/games/" + std::string(300, 'a' + i) + ".grp");
  // Holds the list's own separator, text that looks like an escape, and a line break. All of it
  // must survive being stored on one line.
  shell::rememberArchive(recent, "/odd/a|b%7C c\nd.pak");
  // The list now starts with the odd path, then "l", "k" and "j", so index 3 is "j". It moves to
  // the front without a second copy.
  shell::rememberArchive(recent, recent[3]);  // chosen again: first, once
  ASSERT_EQ(recent.size(), shell::kRecentArchiveCount);
  EXPECT_EQ(recent[1], "/odd/a|b%7C c\nd.pak");
  EXPECT_EQ(recent[0], "/games/" + std::string(300, 'j') + ".grp");
  EXPECT_EQ(recent.back(), "/games/" + std::string(300, 'd') + ".grp");  // the oldest went

  Settings settings{2, "", "", 1251, true, recent};
  ASSERT_TRUE(shell::SaveINI(file, settings));
  EXPECT_NE(test::readFile(file).find("Mine=kept\r\n"), std::string::npos);
  auto loaded = shell::LoadINI(file);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->sizesInBytes);
  EXPECT_EQ(loaded->recentArchives, recent);  // longer than 2047 bytes in all, still whole
  // Empty pieces between separators are dropped, and a repeated path is kept only at its first
  // place.
  EXPECT_EQ(shell::splitRecentArchives("/a.grp||/b.pak|/a.grp"), (std::vector<std::string>{"/a.grp", "/b.pak"}));
  EXPECT_EQ(shell::splitRecentArchives("/50%.grp"), std::vector<std::string>{"/50%.grp"});  // a bare % stays

  // The number of members written at once is kept only when chosen.
  settings.extractJobs = 3;
  ASSERT_TRUE(shell::SaveINI(file, settings));
  EXPECT_EQ(shell::LoadINI(file)->extractJobs, 3);
  // Going back to 0 must remove the key written just before, not store a zero.
  settings.extractJobs = 0;
  ASSERT_TRUE(shell::SaveINI(file, settings));
  EXPECT_EQ(test::readFile(file).find("ExtractJobs"), std::string::npos);
  EXPECT_EQ(shell::LoadINI(file)->extractJobs, 0);
}

// Each value is saved and loaded again. It must come back byte for byte and must not spill into
// other lines of the file.
TEST(Settings, ControlCharactersInValuesNeitherAddKeysNorChangeOnReading) {
  test::TempDir dir;
  auto file = dir / "vexorextractor.ini";
  // If its line breaks reached the file as they are, the language, code page and job count would
  // change. The checks for 1, 1251 and 0 below would catch that.
  const std::string injected = "/x\r\nLanguage=2\r\nCodePage=1250\r\n[Evil]\nExtractJobs=64";
  // Besides control characters, these cover spaces at the edges, which a reader might trim, and
  // percent signs both bare and followed by hex digits, which must not be decoded into something
  // else.
  const std::string values[] = {
      injected, "/a\tb\x01\x7f", " /edge spaces ", "/100% done", "/literal%0Aand%25and%20", "/end%", "%%0A%",
  };
  for (const std::string& value : values) {
    // Starts from defaults each time, so only the three text fields differ between rounds.
    Settings settings;
    settings.extractDir = value;
    settings.lastPath = value + "/last";
    settings.recentArchives = {value + "\x02.pak", "/b.pak"};
    ASSERT_TRUE(shell::SaveINI(file, settings));
    std::string text = test::readFile(file);
    // The file is saved over in every round, so a line left behind by an earlier value would also
    // raise this count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 8) << text;  // the section header and its 7 keys
    EXPECT_EQ(text.find("\n[Evil]"), std::string::npos);
    auto loaded = shell::LoadINI(file);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->extractDir, value);
    EXPECT_EQ(loaded->lastPath, value + "/last");
    EXPECT_EQ(loaded->recentArchives, settings.recentArchives);
    EXPECT_EQ(loaded->language, 1);
    EXPECT_EQ(loaded->codePage, 1251);
    EXPECT_EQ(loaded->extractJobs, 0);
  }
  // A value the Windows program wrote with a bare "%" reads unchanged.
  test::writeFixture(dir.path(), "vexorextractor.ini", "[Main Options]\r\nExtractDir=C:\\100% done\\%USERNAME%\r\n");
  EXPECT_EQ(shell::LoadINI(file)->extractDir, "C:\\100% done\\%USERNAME%");
}

// Saving must not follow symbolic links, neither at names a temporary file might use nor at the
// settings file itself.
TEST(Settings, SavingNeverWritesThroughAPlantedFile) {
  test::TempDir dir, elsewhere;
  auto victim = test::writeFixture(elsewhere.path(), "victim", "precious");
  auto file = dir / "vexorextractor.ini";
  std::filesystem::create_symlink(victim, dir / "vexorextractor.ini.new");
  // Takes up the names made of this process's number and the counters 0 to 3. Saving must still
  // succeed, without opening any of these links for writing.
  for (int i = 0; i < 4; ++i) std::filesystem::create_symlink(victim, dir / ("vexorextractor.ini.new-" + std::to_string(::getpid()) + "-" + std::to_string(i)));
  Settings settings;
  settings.lastPath = "/games";
  ASSERT_TRUE(shell::SaveINI(file, settings));
  EXPECT_EQ(test::readFile(victim), "precious");
  // The saved file must be a regular file, not one of the planted links moved into place.
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  EXPECT_EQ(shell::LoadINI(file)->lastPath, "/games");
  // The word struct is needed because stat is also the name of a function.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // a new settings file is the user's alone
  // A link in place of the settings file itself is replaced, not written through.
  std::filesystem::remove(file);
  std::filesystem::create_symlink(victim, file);
  ASSERT_TRUE(shell::SaveINI(file, settings));
  EXPECT_EQ(test::readFile(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
}

TEST(Settings, WithoutHomeTheFileStaysOutOfSharedFolders) {
  test::TempDir dir;
  // Both variables that could lead to a settings folder are taken away until the end of the test.
  test::ScopedEnvironment noHome("HOME", std::nullopt), noConfig("XDG_CONFIG_HOME", std::nullopt);
  const auto gone = dir / "not-a-folder";  // a program folder that cannot be written
  // Backs the strings in entry, so it must live as long as found->pw_dir is used.
  std::vector<char> buffer(16384);
  // found stays null when the user has no entry in the user database, as can happen in a
  // container. The expected path then changes to the last-resort folder.
  passwd entry {}, *found = nullptr;
  ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  auto path = shell::settingsFilePath(gone);
  if (found)
    EXPECT_EQ(path, std::filesystem::path(found->pw_dir) / ".config/vexorextractor/vexorextractor.ini");
  else
    EXPECT_EQ(path, shell::lastResortFolder() / "vexorextractor.ini");
  // rfind with start 0 can match only at the beginning, so this checks that the path does not
  // start with the shared folder.
  EXPECT_NE(path.string().rfind("/tmp/.config", 0), 0u) << path;
  {
    // No usable home folder either: the private last-resort folder, made 0700.
    test::ScopedEnvironment tmp("TMPDIR", dir.path().string());
    EXPECT_EQ(shell::lastResortFolder(), dir / ("vexorextractor-" + std::to_string(::getuid())));
    ASSERT_TRUE(shell::SaveINI(shell::lastResortFolder() / "vexorextractor.ini", Settings{}));
    struct stat st {};
    // lstat does not follow links, so the mode checked belongs to the folder itself.
    ASSERT_EQ(::lstat(shell::lastResortFolder().c_str(), &st), 0);
    // The mask 07777 also covers the set-id and sticky bits, which must be clear as well.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

TEST(PreviewFolder, PrivateAndOnlyViewableKinds) {
  test::TempDir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  auto folder = shell::preparePreviewFolder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, runtime / "vexorextractor" / "vxtmp");
  struct stat st {};
  ASSERT_EQ(::stat(folder->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Cleaning has to remove a folder that still holds a file.
  test::writeFixture(*folder, "PIC.BMP", "x");
  shell::cleanPreviewFolder();
  EXPECT_FALSE(std::filesystem::exists(*folder));

  // The link can be made because cleaning leaves the parent folder in place. Its target does not
  // exist, and preparing the folder must fail, not create or use what the link points to.
  std::filesystem::create_symlink(runtime / "elsewhere", runtime / "vexorextractor" / "vxtmp");  // planted link
  EXPECT_FALSE(shell::preparePreviewFolder());
  ::unsetenv("XDG_RUNTIME_DIR");

  // The extension is compared without regard to case, and folders before the name do not matter.
  for (const char* name : {"PIC.bmp", "A\\B\\README.TXT", "x.Ogg", "song.mp3"}) EXPECT_TRUE(shell::isViewableKind(name));
  // A name without a dot, a dot that belongs to a folder, and a longer extension that merely
  // begins with a known one must all be turned down.
  for (const char* name : {"DATA.BIN", "BMP", "A.BMP\\B", "pic.bmpx"}) EXPECT_FALSE(shell::isViewableKind(name));
}

TEST(LanguageLibrary, ListsLanguagesAndFillsAllTexts) {
  plugins::LanguageLibrary library;
  ASSERT_TRUE(library.load());
  // Languages are numbered from 1, as in the settings file, while the texts of a language are
  // indexed from 0.
  ASSERT_EQ(library.count(), 2);
  EXPECT_EQ(library.displayName(1), "Русский");
  EXPECT_EQ(library.displayName(2), "English");
  auto russian = library.texts(1);
  auto english = library.texts(2);
  EXPECT_EQ(russian[0], "Файл");
  EXPECT_EQ(english[19], "Unknown file format!");
  // An empty text would leave a blank label, so both languages must fill every place in the
  // record.
  for (int i = 0; i < kRecordTextCount; ++i) {
    EXPECT_FALSE(russian[static_cast<std::size_t>(i)].empty()) << i;
    EXPECT_FALSE(english[static_cast<std::size_t>(i)].empty()) << i;
  }
  // Texts after the record come through GetLangText.
  EXPECT_EQ(english[text::kCodePageMenu], "Code page of member names");
  EXPECT_EQ(russian[text::kCodePageMenu], "Кодовая страница имён в архивах");
  // Copied into a string because the pointer from getenv may no longer be valid after setenv.
  std::string saved = std::getenv("VEXOR_PLUGIN_DIR") ? std::getenv("VEXOR_PLUGIN_DIR") : "";
  ::setenv("VEXOR_PLUGIN_DIR", "/nonexistent", 1);
  // A new object, so the failed load cannot be hidden by the library loaded above.
  plugins::LanguageLibrary missing;
  EXPECT_FALSE(missing.load());
  ::setenv("VEXOR_PLUGIN_DIR", saved.c_str(), 1);
}

}  // namespace
}  // namespace vx
