#pragma once
// Before extracting the chosen members into a folder that already holds
// files of their names, the user decides for each: replace it, skip it,
// replace all, skip all, or cancel the extraction.

#include <QString>
#include <QWidget>
#include <functional>

#include "catalogue/extract.hpp"

namespace vx::app {

enum class ReplaceAnswer { Replace, Skip, ReplaceAll, SkipAll, Cancel };

// Asked with the name of the file that exists and how many members, this
// one included, still wait for an answer.
using ReplaceAsker = std::function<ReplaceAnswer(const QString& file, int waiting)>;

// Puts the answers into the plan; false when the user cancelled (nothing
// may then be written).
bool askAboutExisting(ExtractionPlan& plan, const ReplaceAsker& ask);

// The question as a box with the five buttons.
ReplaceAnswer askReplaceInBox(QWidget* parent, const std::function<QString(int)>& text, const QString& file,
                              const QString& folder, int waiting);

// Extracting everything into a folder that already holds files of the
// archive: one question for all of them. Writing beside them under "_vx"
// names is the rule of extract-all and the default answer.
enum class ExistingAnswer { Beside, Replace, Skip, Cancel };
using ExistingAsker = std::function<ExistingAnswer(int existing)>;

// Puts the answer into the plan; false when the user cancelled.
bool askAboutExistingAll(ExtractionPlan& plan, const ExistingAsker& ask);

// The question as a box with the four buttons.
ExistingAnswer askExistingInBox(QWidget* parent, const std::function<QString(int)>& text, const QString& folder,
                                int existing);

}  // namespace vx::app
