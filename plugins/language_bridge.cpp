/*
 * Binds the exports of the language library at run time and copies what they return into strings
 * the program owns. load() has to succeed first: before it, and after unload(), count() gives 0,
 * displayName() "" and texts() a table of empty strings. Since results are copies, they outlive
 * unload().
 */
#include "plugins/language_bridge.hpp"

#include <dlfcn.h>

#include "plugins/plugins.hpp"

namespace vx::plugins {

bool LanguageLibrary::load() {
  if (handle_) return true;
  std::filesystem::path file = pluginFolder() / "language.so";
  handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return false;
  getLangNum_ = reinterpret_cast<int (*)()>(::dlsym(handle_, "GetLangNum"));
  langBox_ = reinterpret_cast<const char* (*)(int)>(::dlsym(handle_, "LangBox"));
  setLang_ = reinterpret_cast<void (*)(short, const char**)>(::dlsym(handle_, "SetLang"));
  getLangText_ = reinterpret_cast<const char* (*)(short, int)>(::dlsym(handle_, "GetLangText"));
  // GetLangText is not required here. unload() also clears the pointers already found, so nothing
  // calls into the closed library.
  if (!getLangNum_ || !langBox_ || !setLang_) {
    unload();
    return false;
  }
  return true;
}

void LanguageLibrary::unload() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
  getLangNum_ = nullptr;
  langBox_ = nullptr;
  setLang_ = nullptr;
  getLangText_ = nullptr;
}

int LanguageLibrary::count() const { return getLangNum_ ? getLangNum_() : 0; }

std::string LanguageLibrary::displayName(int number) const {
  const char* name = langBox_ ? langBox_(number) : nullptr;
  return name ? name : "";
}

TextTable LanguageLibrary::texts(int number) const {
  TextTable table;
  if (!setLang_) return table;
  // Nulls at first, so an entry that SetLang leaves alone becomes "".
  const char* record[kRecordTextCount] = {};
  setLang_(static_cast<short>(number), record);
  for (int i = 0; i < kRecordTextCount; ++i) table[static_cast<std::size_t>(i)] = record[i] ? record[i] : "";
  // A library without the later texts (an older one) leaves them to the
  // program's own copy of the language.
  const LanguageTexts& own = builtinTexts(number == kLanguageEnglish ? kLanguageEnglish : kLanguageRussian);
  // The fallback works text by text: one null from GetLangText replaces only that text. For number
  // 3, `own` is the Russian table.
  for (int i = kRecordTextCount; i < kLanguageTextCount; ++i) {
    const char* later = getLangText_ ? getLangText_(static_cast<short>(number), i) : nullptr;
    table[static_cast<std::size_t>(i)] = later ? later : std::string(own[static_cast<std::size_t>(i)]);
  }
  return table;
}

}  // namespace vx::plugins
