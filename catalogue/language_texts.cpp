#include "catalogue/language_texts.hpp"

#include <cstddef>

namespace vx {
namespace {

using Record = std::array<std::string_view, kRecordTextCount>;

constexpr Record kRussian = {
    "Файл",                                           // 0 File menu, column 0, kind prefix
    "Выход",                                          // 1
    "Настройки",                                      // 2
    "Выбор языка",                                    // 3
    "Помощь",                                         // 4
    "Справка",                                        // 5
    "О программе",                                    // 6
    "Размер",                                         // 7
    "Смещение",                                       // 8
    "Тип",                                            // 9
    "Все поддерживаемые архивы",                      // 10
    "Извлечь выбранный(ые) объект(ы)...",             // 11
    "Извлечь всё c сохранением путей...",             // 12
    "файлов",                                         // 13
    "Размер архива:",                                 // 14
    "байт",                                           // 15
    "О программе",                                    // 16
    "Настройки языка",                                // 17
    "Язык:",                                          // 18
    "Неизвестный формат файла!",                      // 19
    "Опции распаковки",                               // 20
    "Создать файл проекта для Vexor Packer",          // 21
    "Извлечение завершено.",                          // 22
    "Построение дерева каталогов...",                 // 23
    "Не найден файл ",                                // 24
    "Чтение каталога архива...",                      // 25
    " не найден! Откройте его через меню Файл.",      // 26
    "Извлечение файлов...",                           // 27
    "Файл справки не найден!",                        // 28
    "Подождите...",                                   // 29
    "Выделить",                                       // 30
    "Всё",                                            // 31
    "Все файлы данного типа",                         // 32
};

constexpr Record kEnglish = {
    "File",                                           // 0
    "Exit",                                           // 1
    "Settings",                                       // 2
    "Choice of language",                             // 3
    "Help",                                           // 4
    "Help contents",                                  // 5
    "About",                                          // 6
    "Size",                                           // 7
    "Offset",                                         // 8
    "Kind",                                           // 9
    "All supported archives",                         // 10
    "Extract the selected object(s)...",              // 11
    "Extract everything keeping the paths...",        // 12
    "files",                                          // 13
    "Archive size:",                                  // 14
    "bytes",                                          // 15
    "About Vexor Extractor",                          // 16
    "Language Settings",                              // 17
    "Language:",                                      // 18
    "Unknown file format!",                           // 19
    "Extraction options",                             // 20
    "Create a project file for Vexor Packer",         // 21
    "Extraction finished.",                           // 22
    "Building the folder tree...",                    // 23
    "File not found: ",                               // 24
    "Reading the archive directory...",               // 25
    " was not found! Open it through the File menu.", // 26
    "Extracting files...",                            // 27
    "The help file was not found!",                   // 28
    "Please wait...",                                 // 29
    "Select",                                         // 30
    "All",                                            // 31
    "All files of this kind",                         // 32
};

// Texts after the record: number, Russian, English. Kept in number order.
struct LaterText {
  int number;
  std::string_view russian;
  std::string_view english;
};

constexpr LaterText kLaterTexts[] = {
    {text::kNotSupportedYet, "Формат архива распознан (код типа %1), но пока не поддерживается.",
     "The archive layout was recognised (type code %1) but is not supported yet."},
    {text::kFailedMembers, "Не удалось извлечь файлов: %1 из %2", "Files that could not be extracted: %1 of %2"},
    {text::kCodePageMenu, "Кодовая страница имён в архивах", "Code page of member names"},
    {text::kNotEnoughSpace, "Недостаточно места в %1: нужно %2, свободно %3.",
     "Not enough free space in %1: needs %2, %3 free."},
    {text::kExtractAnyway, "Всё равно извлечь?", "Extract anyway?"},
    {text::kRenamedDroppedParts, "части имени \"..\", \".\" или пустые отброшены",
     "\"..\", \".\" or empty parts dropped"},
    {text::kRenamedDrivePrefix, "отрезано имя диска", "drive prefix cut"},
    {text::kRenamedLeadingSeparator, "отброшен начальный разделитель", "leading separator dropped"},
    {text::kRenamedControlCharacters, "управляющие символы заменены на _", "control characters replaced with _"},
    {text::kRenamedShortened, "слишком длинное имя сокращено", "name too long for the file system, shortened"},
    {text::kRenamedCollision, "имя уже занято, добавлено _vx", "name already taken, _vx added"},
    {text::kRenamedFallback, "от имени ничего не осталось, дано имя по номеру",
     "nothing was left of the name, named after its number"},
    {text::kProjectFileRenamed, "Файл проекта записан под именем %1: прежнее имя занято файлом из архива.",
     "The project file was written as %1: its usual name is taken by a member."},
};

constexpr bool inNumberOrder() {
  int last = kRecordTextCount - 1;
  for (const LaterText& later : kLaterTexts) {
    if (later.number <= last || later.number >= kLanguageTextCount) return false;
    last = later.number;
  }
  return true;
}
static_assert(inNumberOrder(), "later texts: unique numbers after the record, below kLanguageTextCount, in order");

constexpr LanguageTexts gather(const Record& record, bool english) {
  LanguageTexts all{};
  for (std::size_t i = 0; i < record.size(); ++i) all[i] = record[i];
  for (const LaterText& later : kLaterTexts)
    all[static_cast<std::size_t>(later.number)] = english ? later.english : later.russian;
  return all;
}

constexpr LanguageTexts kAllRussian = gather(kRussian, false);
constexpr LanguageTexts kAllEnglish = gather(kEnglish, true);

}  // namespace

const LanguageTexts& builtinTexts(int language) { return language == kLanguageEnglish ? kAllEnglish : kAllRussian; }

}  // namespace vx
