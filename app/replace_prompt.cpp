/*
 * Settles, before an extraction writes, what happens to files that already exist.
 * askAboutExisting() goes member by member and askAboutExistingAll() puts one question for all;
 * both get their answers through a callback and enter them in the plan. The two box functions put
 * those questions on screen and turn the clicked button into an answer. False means cancelled.
 */
#include "app/replace_prompt.hpp"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include "catalogue/language_texts.hpp"

namespace vx::app {

bool askAboutExisting(ExtractionPlan& plan, const ReplaceAsker& ask) {
  // Counts the members the loop below will ask about; both tests must stay alike, or the number
  // shown to the user goes wrong.
  int waiting = 0;
  for (const PlannedMember& m : plan.members)
    if (m.existing && m.failure.empty() && !m.leftOut) ++waiting;
  std::optional<OnExisting> forAll;
  for (std::size_t k = 0; k < plan.members.size(); ++k) {
    const PlannedMember& m = plan.members[k];
    if (!m.existing || !m.failure.empty() || m.leftOut) continue;
    if (!forAll) {
      QString file = QString::fromStdString(m.path);
      switch (ask(file, waiting)) {
        case ReplaceAnswer::Replace: plan.decide(k, OnExisting::Replace); break;
        case ReplaceAnswer::Skip: plan.decide(k, OnExisting::Skip); break;
        case ReplaceAnswer::ReplaceAll: forAll = OnExisting::Replace; break;
        case ReplaceAnswer::SkipAll: forAll = OnExisting::Skip; break;
        // Decisions already entered for earlier members stay in the plan, so after false the plan
        // is not as it was.
        case ReplaceAnswer::Cancel: return false;
      }
    }
    // Also covers the member whose question was just answered with "all". With three waiting, Skip
    // and then Replace all ask with 3 and 2; the second and third are replaced, the third without
    // a question.
    if (forAll) plan.decide(k, *forAll);
    --waiting;
  }
  return true;
}

ReplaceAnswer askReplaceInBox(QWidget* parent, const std::function<QString(int)>& text, const QString& file,
                              const QString& folder, int waiting) {
  QMessageBox box(QMessageBox::Question, text(text::kReplaceTitle),
                  text(text::kReplaceQuestion).arg(file, QDir::toNativeSeparators(folder)), QMessageBox::NoButton,
                  parent);
  if (waiting > 1) box.setInformativeText(text(text::kReplaceHowMany).arg(waiting));
  QPushButton* replace = box.addButton(text(text::kReplace), QMessageBox::AcceptRole);
  QPushButton* skip = box.addButton(text(text::kSkip), QMessageBox::RejectRole);
  // With a single file left an answer for all would mean the same as the plain one, so these two
  // buttons stay null.
  QPushButton* replaceAll = waiting > 1 ? box.addButton(text(text::kReplaceAll), QMessageBox::YesRole) : nullptr;
  QPushButton* skipAll = waiting > 1 ? box.addButton(text(text::kSkipAll), QMessageBox::NoRole) : nullptr;
  QPushButton* cancel = box.addButton(text(text::kCancel), QMessageBox::DestructiveRole);
  box.setDefaultButton(replace);
  // Set by hand: Skip is the only button with the reject role, and Qt would otherwise let Esc
  // press it.
  box.setEscapeButton(cancel);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  if (clicked == replace) return ReplaceAnswer::Replace;
  if (clicked == skip) return ReplaceAnswer::Skip;
  // The null test matters: if no button was clicked, null would equal a button that was never
  // added and count as Replace all.
  if (replaceAll && clicked == replaceAll) return ReplaceAnswer::ReplaceAll;
  if (skipAll && clicked == skipAll) return ReplaceAnswer::SkipAll;
  return ReplaceAnswer::Cancel;
}

bool askAboutExistingAll(ExtractionPlan& plan, const ExistingAsker& ask) {
  int existing = plan.existingCount();
  if (existing == 0) return true;
  switch (ask(existing)) {
    case ExistingAnswer::Beside: return true;  // the plan's own rule
    case ExistingAnswer::Replace: plan.decideAll(OnExisting::Replace); return true;
    case ExistingAnswer::Skip: plan.decideAll(OnExisting::Skip); return true;
    case ExistingAnswer::Cancel: return false;
  }
  // Reached only by a value outside the enum, which counts as a cancel.
  return false;
}

ExistingAnswer askExistingInBox(QWidget* parent, const std::function<QString(int)>& text, const QString& folder,
                                int existing) {
  // The count goes in before the folder, so that a "%1" in the folder's name is not taken for a
  // marker.
  QMessageBox box(QMessageBox::Question, text(text::kReplaceTitle),
                  text(text::kExistingQuestion).arg(existing).arg(QDir::toNativeSeparators(folder)),
                  QMessageBox::NoButton, parent);
  QPushButton* beside = box.addButton(text(text::kWriteBeside), QMessageBox::AcceptRole);
  QPushButton* replace = box.addButton(text(text::kReplace), QMessageBox::YesRole);
  QPushButton* skip = box.addButton(text(text::kSkip), QMessageBox::NoRole);
  QPushButton* cancel = box.addButton(text(text::kCancel), QMessageBox::RejectRole);
  box.setDefaultButton(beside);
  box.setEscapeButton(cancel);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  if (clicked == beside) return ExistingAnswer::Beside;
  if (clicked == replace) return ExistingAnswer::Replace;
  if (clicked == skip) return ExistingAnswer::Skip;
  // Whatever is not one of the three other buttons cancels, no clicked button included.
  return ExistingAnswer::Cancel;
}

}  // namespace vx::app
