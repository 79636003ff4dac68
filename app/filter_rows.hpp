#pragma once
// The file-type filter of the file browser.

#include <QString>
#include <QStringList>
#include <vector>

namespace vx::app {

struct FilterRow {
  QString description;
  QStringList masks;  // "*.grp", matched ignoring case
};

// The forerunner's 202 game rows and the row of the Doom-family WADs.
inline constexpr int kGameRowCount = 203;

// The all-supported row (with the given description) followed by the game rows.
std::vector<FilterRow> filterRows(const QString& allSupported);

// The rows as one filter text: description|masks|description|masks...,
// masks separated by ";".
QString filterText(const std::vector<FilterRow>& rows);

// The masks of a game description: the extensions in its last parentheses
// ("(*.PAK,*.WAD)"), in lower case.
QStringList masksOfDescription(const QString& description);

}  // namespace vx::app
