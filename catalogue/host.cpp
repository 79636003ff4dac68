/*
 * Supplies the default host: built-in English texts, an empty string for numbers out of range, and
 * one shared instance.
 */
#include "catalogue/host.hpp"

#include "catalogue/language_texts.hpp"

namespace vx {

std::string Host::text(int number) const {
  if (number < 0 || number >= kLanguageTextCount) return {};
  return std::string(builtinTexts(kLanguageEnglish)[static_cast<std::size_t>(number)]);
}

Host& silentHost() {
  static Host host;
  return host;
}

}  // namespace vx
