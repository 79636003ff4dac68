#pragma once
// Loads the language library from the plug-in folder and hands out its
// texts. The program copies what it keeps, so the library may go at close.

#include <array>
#include <string>

#include "catalogue/language_texts.hpp"

namespace vx::plugins {

using TextTable = std::array<std::string, kLanguageTextCount>;

class LanguageLibrary {
 public:
  LanguageLibrary() = default;
  ~LanguageLibrary() { unload(); }
  LanguageLibrary(const LanguageLibrary&) = delete;
  LanguageLibrary& operator=(const LanguageLibrary&) = delete;

  // False when the library or one of its three exports is missing.
  bool load();
  void unload();
  bool loaded() const { return handle_ != nullptr; }

  int count() const;                       // GetLangNum
  std::string displayName(int number) const;  // LangBox
  // SetLang for the record, GetLangText for the texts after it.
  TextTable texts(int number) const;

 private:
  void* handle_ = nullptr;
  int (*getLangNum_)() = nullptr;
  const char* (*langBox_)(int) = nullptr;
  void (*setLang_)(short, const char**) = nullptr;
  const char* (*getLangText_)(short, int) = nullptr;  // optional
};

// The message shown when the library cannot be loaded.
inline constexpr const char* kLanguageLibraryMissing =
    "Error while loading language.dll!\n\nОшибка при загрузке библиотеки языков!";

}  // namespace vx::plugins
