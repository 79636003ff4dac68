/*
 * Builds the Russian and English tables of interface texts at compile time and fills arguments
 * into a chosen text. Each language starts as a positional record for numbers 0 to 32, and one
 * shared list of numbered pairs supplies the rest. gather merges the two into a flat array indexed
 * by text number, after a static_assert has checked the numbers of the shared list. At run time
 * builtinTexts only picks one of the two finished arrays, and a text taken from it that has %1 to
 * %9 places can go through FillIn.
 */
#include "catalogue/language_texts.hpp"

#include <cstddef>

namespace vx {
namespace {

using Record = std::array<std::string_view, kRecordTextCount>;

// Position alone decides a text's number here; the numbers at the line ends are only remarks. The
// array accepts fewer than 33 texts without an error, so a dropped line or a lost comma, which
// joins two neighbouring literals, moves every later text down by one and leaves number 32 empty.
// Losing number 5, for example, would show the text of 6 in its place. A 34th text does not
// compile.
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

// Must run parallel to kRussian, entry for entry, because one number selects the text in either
// language. Entries that look like duplicates in one language still need their own slot: 6 and 16
// are the same words in Russian but differ here. The space that ends 24 and the one that begins 26
// belong to the texts and should survive editing.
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
  // The index this row gets in the finished LanguageTexts array, written as a constant from
  // namespace text. It has to lie from 33 to 174: lower numbers belong to the record, and the
  // array ends at 175 entries.
  int number;
  // A %n place has to mean the same thing in both columns, since the number of a text says nothing
  // about which language will be shown. The places may stand in any order, as in kReplaceQuestion,
  // where %2 comes before %1, and one may be used twice, as %1 is in kPackForeignFolder.
  std::string_view russian;
  // Stays an empty view if a row gives only one text. That also happens when the comma between the
  // two languages is lost: the adjacent literals join into the Russian column and the row still
  // compiles.
  std::string_view english;
};

// To add a text, give it a constant in the header, put its row here at the place its number
// demands, and raise kLanguageTextCount if the number is 175 or more. Gaps are allowed: 35 is
// followed by 40, and 36 to 39 simply stay empty. Long texts are split into adjacent literals,
// which need their own space at the joint. The doubled backslash in the filter hint is a single
// one on screen, the same separator that MemberPattern turns a typed slash into.
constexpr LaterText kLaterTexts[] = {
    {text::kNotSupportedYet, "Формат архива распознан (код типа %1), но пока не поддерживается.",
     "The archive layout was recognised (type code %1) but is not supported yet."},
    {text::kFailedMembers, "Не удалось извлечь файлов: %1 из %2", "Files that could not be extracted: %1 of %2"},
    {text::kCodePageMenu, "Кодовая страница имён в архивах", "Code page of member names"},
    {text::kFilterPlaceholder, "Фильтр (Ctrl+F): часть имени, *.wav, maps\\*",
     "Filter (Ctrl+F): part of a name, *.wav, maps\\*"},
    {text::kFilterTooltip,
     "Показывает файлы всего архива, в имени которых есть этот текст, без учёта регистра; с * или ? — файлы, "
     "полное имя которых вместе с папками подходит под шаблон. Esc очищает фильтр.",
     "Shows the members of the whole archive whose name contains this text, ignoring case; with * or ?, the "
     "members whose whole name with its folders matches the pattern. Esc clears the filter."},
    {text::kFilteredCount, "%1 из %2 файлов", "%1 of %2 files"},
    {text::kExtractShown, "Извлечь показанное фильтром...", "Extract what the filter shows..."},
    {text::kPackedSize, "Сжатый размер", "Packed size"},
    {text::kArchiveOrder, "Порядок в архиве", "Archive order"},
    {text::kSizesInBytes, "Показывать размеры в байтах", "Show sizes in bytes"},
    {text::kUnitBytes, "Б", "B"},
    {text::kUnitKiB, "КиБ", "KiB"},
    {text::kUnitMiB, "МиБ", "MiB"},
    {text::kUnitGiB, "ГиБ", "GiB"},
    {text::kDecimalPoint, ",", "."},
    {text::kPathPlaceholder, "Путь к папке (Ctrl+O)", "Folder path (Ctrl+O)"},
    {text::kNoSuchFolder, "Нет такой папки: %1", "No such folder: %1"},
    {text::kRecentArchives, "Недавние архивы", "Recent archives"},
    {text::kClearRecent, "Очистить список", "Clear the list"},
    {text::kFolderUnreadable, "Эту папку нельзя прочитать.", "This folder cannot be read."},
    {text::kAboutVersion, "Версия 1.9.2 beta", "Version 1.9.2 beta"},
    {text::kAboutSupports, "Vexor Extractor v1.9.2 поддерживает более 200 игр!",
     "Vexor Extractor v1.9.2 supports over 200 games!"},
    {text::kAboutTotalMemory, "Физическая память:", "Physical memory:"},
    {text::kAboutAvailableMemory, "Доступная память:", "Available memory:"},
    {text::kMegabytes, "Мбайт", "MB"},
    {text::kTypeTooltip, "Код типа %1, %2", "Type code %1, %2"},
    {text::kExplainTest, "проверка %1 (%2): %3", "test %1 (%2): %3"},
    {text::kExplainBegins, "файл начинается с %1", "the file begins with %1"},
    {text::kExplainContains, "первые 256 байт файла содержат %1 (с байта %2)",
     "its first 256 bytes contain %1 (at byte %2)"},
    {text::kExplainExtension, "расширение %1", "extension %1"},
    {text::kExplainBeginsWithExtension, "файл начинается с %1, расширение %2", "the file begins with %1, extension %2"},
    {text::kExplainDatWord, "расширение %1, байты 2 и 3 равны 05 00", "extension %1, bytes 2 and 3 are 05 00"},
    {text::kExplainNotBegins, "расширение %1, и файл не начинается с %2",
     "extension %1, and the file does not begin with %2"},
    {text::kExplainSlfName, "текст до первого нулевого байта называет файл .SLF: %1",
     "the text before the first zero byte names an .SLF file: %1"},
    {text::kExplainNothing, "ни одна проверка не подошла", "no test holds"},
    {text::kFolderMatches, "Совпадений: %1", "Matches: %1"},
    {text::kNoMatches, "Ни один файл не подходит под фильтр.", "No member matches the filter."},
    {text::kArchiveMissing, "Архив не найден: %1", "The archive was not found: %1"},
    {text::kProgressCount, "%1 из %2 файлов, %3 из %4", "%1 of %2 files, %3 of %4"},
    {text::kCancel, "Отмена", "Cancel"},
    {text::kCancelling, "Остановка после текущего файла...", "Stopping after the file being written..."},
    {text::kReportWritten, "Записано файлов: %1 из %2", "Files written: %1 of %2"},
    {text::kReportFolder, "Папка: %1", "Folder: %1"},
    {text::kReportCancelled, "Отменено, не извлечено файлов: %1", "Cancelled; files not extracted: %1"},
    {text::kReportSkipped, "Пропущено (уже были в папке): %1", "Skipped (already in the folder): %1"},
    {text::kOpenFolder, "Открыть папку", "Open folder"},
    {text::kShowDetails, "Подробности", "Details"},
    {text::kDetailsFailed, "Не удалось извлечь:", "Could not be extracted:"},
    {text::kDetailsRenamed, "Записаны под другим именем (имя в архиве → записанный файл):",
     "Written under another name (name in the archive → file written):"},
    {text::kReportRenamed, "Записано под другим именем: %1", "Written under another name: %1"},
    {text::kReplaceTitle, "Заменить файл?", "Replace the file?"},
    {text::kReplaceQuestion, "В папке %2 уже есть файл %1.\nЗаменить его файлом из архива?",
     "The folder %2 already has a file named %1.\nReplace it with the member from the archive?"},
    {text::kReplace, "Заменить", "Replace"},
    {text::kSkip, "Пропустить", "Skip"},
    {text::kReplaceAll, "Заменить все", "Replace all"},
    {text::kSkipAll, "Пропустить все", "Skip all"},
    {text::kReplaceHowMany, "Файлов с такими именами в папке: %1.", "Chosen members whose file is there already: %1."},
    {text::kFolderCreate, "Папки %1 нет. Создать её?", "The folder %1 does not exist. Create it?"},
    {text::kFolderNotAFolder, "%1 — не папка.", "%1 is not a folder."},
    {text::kFolderNotWritable, "В папку %1 нельзя записывать.", "The folder %1 cannot be written to."},
    {text::kFolderCannotCreate, "Не удалось создать папку %1.", "The folder %1 could not be created."},
    {text::kBusyRefused, "Идёт извлечение: дождитесь его конца или отмените его.",
     "An extraction is running: wait for it to end, or cancel it."},
    {text::kCloseWhileBusy, "Идёт извлечение. Остановить его и закрыть окно? Уже записанные файлы останутся.",
     "An extraction is running. Stop it and close the window? The files written so far stay."},
    {text::kReportProjectFile, "Файл проекта: %1", "Project file: %1"},
    {text::kFolderDialogTitle, "Папка для извлечения", "Folder to extract into"},
    {text::kDropOnlyFirst, "Перетащено файлов: %1. Открыт только первый.",
     "%1 files were dropped; only the first was opened."},
    {text::kDropRefused, "Сюда можно перетащить только файлы архивов и папки.",
     "Only archive files and folders can be dropped here."},
    {text::kViewerPicture, "Рисунок", "Picture"},
    {text::kViewerText, "Текст", "Text"},
    {text::kViewerBytes, "Байты", "Bytes"},
    {text::kViewerCodePage, "Кодовая страница:", "Code page:"},
    {text::kViewerTextCut, "Показаны первые %1 МБ.", "Only the first %1 MiB are shown."},
    {text::kViewerPictureSize, "%1 × %2 точек", "%1 × %2 pixels"},
    {text::kDragFailed, "Не удалось извлечь для перетаскивания файлов: %1 из %2",
     "Members that could not be written for the drag: %1 of %2"},
    {text::kViewerCannotRead, "Не удаётся прочитать файл %1", "The file %1 cannot be read."},
    {text::kKeepNamesAsStored, "Сохранять имена как в архиве", "Keep names as stored"},
    {text::kPackFromProject, "Упаковать по файлу проекта…", "Pack from a project file…"},
    {text::kPackChooseProject, "Выберите файл проекта упаковщика", "Choose the packer project file"},
    {text::kPackSaveAs, "Куда сохранить архив", "Where to save the archive"},
    {text::kPackProjectFiles, "Файлы проекта упаковщика (*.vpp *.VPP)", "Packer project files (*.vpp *.VPP)"},
    {text::kPacking, "Упаковка файлов в архив...", "Packing members into the archive..."},
    {text::kPackDone, "Упаковано файлов: %1. Архив: %2", "%1 members were packed into %2."},
    {text::kPackMembersFailed, "Ничего не упаковано: нельзя упаковать файлов: %1 из %2.",
     "Nothing was packed: %1 of %2 members cannot be packed."},
    {text::kPackFailed, "Ничего не упаковано: %1", "Nothing was packed: %1"},
    {text::kPackCancelled, "Упаковка отменена, архив не записан.", "Packing was cancelled; no archive was written."},
    {text::kProgressBytes, "%1 из %2", "%1 of %2"},
    {text::kPackBusyRefused, "Идёт упаковка: дождитесь её конца или отмените её.",
     "Packing is under way: wait for it to end or cancel it."},
    {text::kCloseWhilePacking, "Идёт упаковка. Остановить её и закрыть окно? Архив не будет записан.",
     "Packing is under way. Stop it and close the window? No archive will be written."},
    {text::kPackForeignFolder,
     "Файл проекта берёт файлы из папки %1, а не из своей папки %2. Чужой файл проекта может упаковать файлы, "
     "которые вы не собирались отдавать. Брать файлы из %1?",
     "The project file reads its members from %1, not from its own folder %2. A project file from someone else "
     "could pack files you never meant to give away. Read the members from %1?"},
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
    {text::kWritersMenu, "Файлов извлекается одновременно", "Members written at once"},
    {text::kWritersPerCore, "По одному на ядро (%1)", "One per core (%1)"},
};

// Checks the rows in a single pass by comparing each number with the one before it. Strictly
// rising numbers rule out duplicates as well as wrong order, so no separate search for repeats is
// needed. It is constexpr so that the static_assert below can run it during compilation.
constexpr bool inNumberOrder() {
  // Starting at 32, the last number of the record, puts the first row under the same test as the
  // others: 33 passes, while 32 or less would overwrite a record text and fails.
  int last = kRecordTextCount - 1;
  for (const LaterText& later : kLaterTexts) {
    // With last at 35, a following 40 passes, a second 35 fails because equal is not greater, and
    // 34 fails as out of order. The second half keeps the number inside the array: 174 is the
    // highest that passes.
    if (later.number <= last || later.number >= kLanguageTextCount) return false;
    // Moves the lower bound up to this row, so the next one is measured against its direct
    // neighbour and not against the record.
    last = later.number;
  }
  return true;
}
// Stops the build on a bad row. Without it, two rows sharing a number would compile, and in gather
// the later row would silently replace the earlier one. A constant that has no row at all is not
// caught here; its text is just empty.
static_assert(inNumberOrder(), "later texts: unique numbers after the record, below kLanguageTextCount, in order");

// Merges one language's record with the matching column of kLaterTexts. The record and the flag
// are separate arguments and nothing ties them together, so the caller has to pass a pair that
// belongs to the same language.
constexpr LanguageTexts gather(const Record& record, bool english) {
  // Every slot begins as an empty view, and this is what numbers without a row keep. Such a view
  // has size 0 and a null data pointer, so it must be handled by its size and not as a C string.
  LanguageTexts all{};
  // Fills slots 0 to 32, where the position in the record is the text number itself. This relies
  // on the record being no longer than the full table, 33 against 175.
  for (std::size_t i = 0; i < record.size(); ++i) all[i] = record[i];
  // Rows go to the slot their number names, not to the next free one, so a gap in the numbers
  // shifts nothing: kFilterPlaceholder lands in slot 40 although it is the fourth row.
  for (const LaterText& later : kLaterTexts)
    all[static_cast<std::size_t>(later.number)] = english ? later.english : later.russian;
  return all;
}

// Computed during compilation, so the table is ready before any code runs, including the
// initialisers of other static objects. The views point into string literals, which last as long
// as the program.
constexpr LanguageTexts kAllRussian = gather(kRussian, false);
// The true flag has to go with kEnglish. With false, the table would still compile but mix English
// for 0 to 32 with Russian from 33 on.
constexpr LanguageTexts kAllEnglish = gather(kEnglish, true);

}  // namespace

// Only 2 selects English; 0, 3 or a negative number all end up at the Russian table, so the
// argument needs no check beforehand. The reference is to a constant with static lifetime, so a
// caller may keep it, and no texts are copied.
const LanguageTexts& builtinTexts(int language) { return language == kLanguageEnglish ? kAllEnglish : kAllRussian; }

// Walks the pattern once and writes to a separate string. Inserted arguments are never scanned
// again, so a file called "%2.wav" passed for %1 comes out unchanged. "%1 of %2 files" with "3"
// and "10" gives "3 of 10 files". The argument views need to stay valid only during the call,
// since the result holds its own copy.
std::string FillIn(std::string_view pattern, std::initializer_list<std::string_view> arguments) {
  std::string out;
  // Only a starting size, without the arguments' lengths; the string grows by itself if they need
  // more room.
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The length test has to come before the look at the next character, because a view has no
    // terminator to stop at: the percent sign in "100%" is the last character and is copied as it
    // is. Only one digit is read, so "%10" means the first argument followed by a 0. "%0" and "%%"
    // are not places and stay in the text.
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      // Turns the digit into an index from zero: '1' gives 0 and '9' gives 8.
      auto place = static_cast<std::size_t>(pattern[i + 1] - '1');
      // A place beyond the arguments given is left visible in the result instead of reading past
      // the list: "%1 of %2" with only "3" becomes "3 of %2".
      if (place < arguments.size()) {
        out += *(arguments.begin() + place);
        // Steps onto the digit, and the loop's own increment then steps past it. For a place at
        // index 0, i becomes 1 here and 2 at the next round.
        ++i;
        // Skips the plain copy below, which would otherwise put the place's digit after the
        // argument.
        continue;
      }
    }
    // Reached by ordinary characters and by a percent sign that starts no usable place. Copying
    // byte by byte keeps Cyrillic intact in UTF-8, since no byte of a multi-byte character can be
    // mistaken for a percent sign or a digit.
    out += pattern[i];
  }
  return out;
}

}  // namespace vx
