#pragma once
// Only one copy of the program runs per user: a lock on a file of the
// program's mark name in the user's private folder, held for the life of the
// process and released by the system when it ends, even after a crash.

#include <filesystem>
#include <string>

namespace vx::app {

inline constexpr const char* kInstanceMark = "Vexor Extractor v1.8.3";
inline constexpr const char* kMarkFailedMessage = "Ошибка выделения памяти!";
inline constexpr const char* kAlreadyRunningMessage = "Vexor Extractor уже запущен!";

enum class InstanceMark { Created, AlreadyRunning, Failed };

// Takes the mark `name` in `folder`. On Created the lock stays held until the
// process ends (the descriptor is deliberately never closed). A link, or a
// file of another user, where the mark goes is never used.
InstanceMark CreateInstanceMark(const std::filesystem::path& folder, const std::string& name = kInstanceMark);

// Takes the program's mark in the private folder; Failed when there is none.
InstanceMark CreateInstanceMark();

}  // namespace vx::app
