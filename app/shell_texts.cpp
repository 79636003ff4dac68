/*
 * Picks one of the window's extra messages in Russian or English and returns it with its %1 and %2
 * markers still in place, for the caller to fill.
 */
#include "app/shell_texts.hpp"

#include "catalogue/language_texts.hpp"

namespace vx::app {

QString shellText(ShellText which, int language) {
  bool russian = language == kLanguageRussian;
  switch (which) {
    case ShellText::NotSupportedYet:
      return russian ? QStringLiteral("Формат архива распознан (код типа %1), но пока не поддерживается.")
                     : QStringLiteral("The archive layout was recognised (type code %1) but is not supported yet.");
    case ShellText::FailedMembers:
      return russian ? QStringLiteral("Не удалось извлечь файлов: %1 из %2")
                     : QStringLiteral("Files that could not be extracted: %1 of %2");
    case ShellText::CodePageMenu:
      return russian ? QStringLiteral("Кодовая страница имён в архивах") : QStringLiteral("Code page of member names");
  }
  // Reached only by a value outside the enumerators; the result is then a null string.
  return {};
}

}  // namespace vx::app
