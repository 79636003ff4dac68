// The language library. Exports:
//   int32_t GetLangNum()                     number of languages
//   const char* LangBox(int32_t n)           display name of language n (from 1)
//   void SetLang(int16_t n, const char** t)  fills the 33 text pointers of language n
//   int32_t GetLangTextCount()               how many texts there are, the 33 included
//   const char* GetLangText(int16_t n, int32_t i)  text i of language n (null: none)
// Texts are UTF-8 and stay valid while the library is loaded.

#include <cstdint>

#include "catalogue/language_texts.hpp"

namespace {

struct Language {
  const char* displayName;
  int textsOf;
};

constexpr Language kLanguages[] = {
    {"Русский", vx::kLanguageRussian},
    {"English", vx::kLanguageEnglish},
};
constexpr std::int32_t kCount = static_cast<std::int32_t>(std::size(kLanguages));

const vx::LanguageTexts& textsOf(int number) {
  return vx::builtinTexts((number >= 1 && number <= kCount) ? kLanguages[number - 1].textsOf : vx::kLanguageRussian);
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) std::int32_t GetLangNum() { return kCount; }

__attribute__((visibility("default"))) const char* LangBox(std::int32_t number) {
  return (number >= 1 && number <= kCount) ? kLanguages[number - 1].displayName : "";
}

__attribute__((visibility("default"))) void SetLang(std::int16_t number, const char** texts) {
  if (!texts) return;
  const vx::LanguageTexts& table = textsOf(number);
  for (int i = 0; i < vx::kRecordTextCount; ++i) texts[i] = table[static_cast<std::size_t>(i)].data();
}

__attribute__((visibility("default"))) std::int32_t GetLangTextCount() { return vx::kLanguageTextCount; }

__attribute__((visibility("default"))) const char* GetLangText(std::int16_t number, std::int32_t index) {
  if (index < 0 || index >= vx::kLanguageTextCount) return nullptr;
  std::string_view text = textsOf(number)[static_cast<std::size_t>(index)];
  return text.empty() ? nullptr : text.data();
}
}
