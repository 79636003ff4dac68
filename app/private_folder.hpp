#pragma once
// The one folder that only this user can reach. The single-instance lock,
// the hand-off socket of a second start, the preview copies and the files
// offered by a drag all live in it, so that another user on the machine can
// neither take the lock first, nor plant a link or a socket there, nor read
// what is previewed.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vx::shell {

// The program's folder below $XDG_RUNTIME_DIR when that is a real folder of
// this user that nobody else may write in; otherwise below $XDG_CACHE_HOME
// (~/.cache when unset); for a session without a home folder (or ~/.cache
// cannot be made) lastResortFolder() in its place. Created with mode 0700 when missing. Nothing when no
// candidate can be made private (a link, not a folder, another user's folder).
std::optional<std::filesystem::path> privateFolder();

// The folders privateFolder() tries, in order, whether or not they can be made.
std::vector<std::filesystem::path> privateFolderCandidates();

// $HOME when absolute, else the home folder of the user's passwd entry.
std::optional<std::filesystem::path> homeFolder();

// "vexorextractor-UID" in $TMPDIR (/tmp when unset or relative): the folder
// of a session that has neither a home folder nor a runtime folder. Only ever
// used through makePrivateFolder(), which refuses it when another user made
// it first.
std::filesystem::path lastResortFolder();

// What to tell the user when there is no private folder at all: the folders
// tried, and what each must be.
std::string noPrivateFolderMessage();

// True when `folder` is a usable $XDG_RUNTIME_DIR: an absolute path to a real
// folder (not a link) owned by this user, not writable by group or others.
bool usableRuntimeFolder(const std::filesystem::path& folder);

// Creates `folder` with mode 0700 when missing (its parent must exist) and
// checks it: a real folder, not a link, owned by this user. A folder of this
// user with wider permissions is narrowed to 0700. False when it cannot be
// made private.
bool makePrivateFolder(const std::filesystem::path& folder);

}  // namespace vx::shell
