// The user's private folder (single-instance lock, hand-off socket, preview
// copies, drags) against folders another user made first.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "app/preview_folder.hpp"
#include "app/private_folder.hpp"
#include "tests/fixtures.hpp"

namespace vx {
namespace {

// Each test makes temporary folders, points the environment at them and checks which folder
// privateFolder picks. The expected order is vexorextractor in the runtime folder, then in the
// cache folder, then a folder named with the user's number in the temporary folder. A link or
// another user's folder is refused, while an own folder with too wide a mode is narrowed. Checks
// that need a second owner give a folder to kOtherUser, which only root can do, so they are left
// out for ordinary users.
constexpr uid_t kOtherUser = 12345;

// Points XDG_RUNTIME_DIR and XDG_CACHE_HOME somewhere for one test.
class Environment {
 public:
  // Both old values are saved before either variable changes, so the destructor can put them back.
  // An empty runtime removes XDG_RUNTIME_DIR instead of setting it to an empty string.
  Environment(std::optional<std::filesystem::path> runtime, const std::filesystem::path& cache) {
    save("XDG_RUNTIME_DIR", runtime_);
    save("XDG_CACHE_HOME", cache_);
    if (runtime)
      ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  }
  ~Environment() {
    restore("XDG_RUNTIME_DIR", runtime_);
    restore("XDG_CACHE_HOME", cache_);
  }

 private:
  // The value is copied because a later setenv may invalidate the pointer from getenv. A variable
  // that was not set leaves the optional empty, which restore turns back into unsetenv.
  static void save(const char* name, std::optional<std::string>& into) {
    if (const char* value = std::getenv(name)) into = value;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  std::optional<std::string> runtime_, cache_;
};

// lstat does not follow links, so a link would report its own mode. A missing path gives 0, which
// cannot pass for 0700.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool playsOtherUsers() { return ::getuid() == 0; }

TEST(PrivateFolder, RuntimeFolderWhenUsableElseTheCache) {
  test::TempDir runtime, cache;
  {
    // The braces end each Environment before the next begins, so every case starts from the
    // original variables.
    Environment env(runtime.path(), cache.path());
    EXPECT_EQ(shell::privateFolder(), runtime / "vexorextractor");
    EXPECT_EQ(modeOf(runtime / "vexorextractor"), 0700u);
  }
  {
    // Without XDG_RUNTIME_DIR nothing lands in the shared temporary folder.
    Environment env(std::nullopt, cache.path());
    EXPECT_EQ(shell::privateFolder(), cache / "vexorextractor");
    EXPECT_EQ(modeOf(cache / "vexorextractor"), 0700u);
    EXPECT_EQ(shell::previewFolderPath(), cache / "vexorextractor" / "vxtmp");
  }
  {
    // A relative value counts as no runtime folder.
    Environment env(std::filesystem::path("relative/runtime"), cache.path());
    EXPECT_EQ(shell::privateFolder(), cache / "vexorextractor");
  }
}

TEST(PrivateFolder, UnsafeRuntimeFoldersAreNotUsed) {
  test::TempDir base, cache;
  struct Case {
    const char* what;
    void (*spoil)(const std::filesystem::path&);
    bool needsRoot;
  } cases[] = {
      {"writable by all", [](const std::filesystem::path& p) { ::chmod(p.c_str(), 01777); }, false},
      {"writable by the group", [](const std::filesystem::path& p) { ::chmod(p.c_str(), 0770); }, false},
      {"another user's", [](const std::filesystem::path& p) { ASSERT_EQ(::chown(p.c_str(), kOtherUser, kOtherUser), 0); },
       true},
  };
  for (const Case& c : cases) {
    if (c.needsRoot && !playsOtherUsers()) continue;
    std::filesystem::path runtime = base / c.what;
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    // The folder was 0700 and this user's own until now, so this one change is the reason for the
    // refusal. A failed ASSERT_EQ in the lambda returns from the lambda only, and the checks below
    // still run.
    c.spoil(runtime);
    Environment env(runtime, cache.path());
    EXPECT_FALSE(shell::usableRuntimeFolder(runtime)) << c.what;
    // The cases share one cache, so from the second case on privateFolder must accept the folder
    // it made earlier.
    EXPECT_EQ(shell::privateFolder(), cache / "vexorextractor") << c.what;
    EXPECT_FALSE(std::filesystem::exists(runtime / "vexorextractor")) << c.what;
  }
  // A link, even to a good folder of this user.
  std::filesystem::create_directory(base / "good");
  ::chmod((base / "good").c_str(), 0700);
  std::filesystem::create_directory_symlink(base / "good", base / "link");
  // The target would pass by itself, so the refusal rests on the link alone.
  EXPECT_FALSE(shell::usableRuntimeFolder(base / "link"));
}

TEST(PrivateFolder, AFolderAnotherUserMadeFirstIsNeverUsed) {
  if (!playsOtherUsers()) GTEST_SKIP() << "needs root to play another user";
  test::TempDir runtime, cache;
  // The other user made the folder in the runtime folder first: the cache
  // folder is taken instead.
  std::filesystem::create_directory(runtime / "vexorextractor");
  // Only the inner folder changes owner; the runtime folder around it stays usable.
  ASSERT_EQ(::chown((runtime / "vexorextractor").c_str(), kOtherUser, kOtherUser), 0);
  {
    Environment env(runtime.path(), cache.path());
    EXPECT_EQ(shell::privateFolder(), cache / "vexorextractor");
  }
  // Both made first: there is no private folder, so no lock, no preview
  // folder and no drag folder; nothing is written into the other user's.
  std::filesystem::create_directory(cache / "vexorextractor");
  ASSERT_EQ(::chown((cache / "vexorextractor").c_str(), kOtherUser, kOtherUser), 0);
  ::chmod((cache / "vexorextractor").c_str(), 0777);
  Environment env(runtime.path(), cache.path());
  EXPECT_FALSE(shell::privateFolder());
  EXPECT_FALSE(shell::preparePreviewFolder());
  EXPECT_FALSE(shell::prepareDragFolder());
  EXPECT_TRUE(std::filesystem::is_empty(cache / "vexorextractor"));
  // The mode is still 0777: another user's folder is not narrowed, even by root, who could do it.
  EXPECT_EQ(modeOf(cache / "vexorextractor"), 0777u);
}

TEST(PrivateFolder, ASessionWithoutHomeOrRuntimeFolderGetsALastResortFolder) {
  test::TempDir tmp, cache;
  auto homeless = test::writeFixture(tmp.path(), "home-is-a-file", "");  // ~/.cache cannot be made
  test::ScopedEnvironment home("HOME", homeless.string()), temporary("TMPDIR", tmp.path().string());
  // The cache value set here is removed at once; the object is needed to restore XDG_CACHE_HOME at
  // the end. With it unset, the cache location depends on HOME.
  Environment env(std::nullopt, cache.path());
  ::unsetenv("XDG_CACHE_HOME");
  // For user 1000 this is vexorextractor-1000.
  const auto expected = tmp / ("vexorextractor-" + std::to_string(::getuid()));
  EXPECT_EQ(shell::privateFolder(), expected);
  EXPECT_EQ(modeOf(expected), 0700u);
  // This must only name vxtmp, not make it: the remove below throws on a folder that is not empty.
  EXPECT_EQ(shell::previewFolderPath(), expected / "vxtmp");
  // Made first by another user, or a link: refused, and the message names it.
  std::filesystem::remove(expected);
  std::filesystem::create_directory_symlink(cache.path(), expected);
  EXPECT_FALSE(shell::privateFolder());
  EXPECT_NE(shell::noPrivateFolderMessage().find(expected.string()), std::string::npos);
  if (playsOtherUsers()) {
    // This removes the link itself and leaves the cache folder it points to.
    std::filesystem::remove(expected);
    std::filesystem::create_directory(expected);
    ASSERT_EQ(::chown(expected.c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_FALSE(shell::privateFolder());
  }
}

TEST(PrivateFolder, LinksAreRefusedAndOwnFoldersNarrowed) {
  test::TempDir cache, elsewhere;
  ::chmod(elsewhere.path().c_str(), 0755);
  std::filesystem::create_directory_symlink(elsewhere.path(), cache / "vexorextractor");
  {
    Environment env(std::nullopt, cache.path());
    // A refused cache folder ends the search; the temporary folder is not taken instead.
    EXPECT_FALSE(shell::privateFolder());
    EXPECT_EQ(modeOf(elsewhere.path()), 0755u);  // the link's target is not touched
  }
  std::filesystem::remove(cache / "vexorextractor");
  std::filesystem::create_directory(cache / "vexorextractor");
  ::chmod((cache / "vexorextractor").c_str(), 0777);
  Environment env(std::nullopt, cache.path());
  EXPECT_EQ(shell::privateFolder(), cache / "vexorextractor");
  EXPECT_EQ(modeOf(cache / "vexorextractor"), 0700u);
  // Each drag gets a folder of its own.
  auto first = shell::prepareDragFolder(), second = shell::prepareDragFolder();
  // Both optionals are dereferenced below, so an empty one has to stop the test here.
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(modeOf(*first), 0700u);
}

}  // namespace
}  // namespace vx
