#include "app/replace_prompt.hpp"

#include <QDir>
#include <QMessageBox>
#include <QPushButton>

#include "catalogue/language_texts.hpp"

namespace vx::app {

bool askAboutExisting(ExtractionPlan& plan, const ReplaceAsker& ask) {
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
        case ReplaceAnswer::Cancel: return false;
      }
    }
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
  QPushButton* replaceAll = waiting > 1 ? box.addButton(text(text::kReplaceAll), QMessageBox::YesRole) : nullptr;
  QPushButton* skipAll = waiting > 1 ? box.addButton(text(text::kSkipAll), QMessageBox::NoRole) : nullptr;
  QPushButton* cancel = box.addButton(text(text::kCancel), QMessageBox::DestructiveRole);
  box.setDefaultButton(replace);
  box.setEscapeButton(cancel);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  if (clicked == replace) return ReplaceAnswer::Replace;
  if (clicked == skip) return ReplaceAnswer::Skip;
  if (replaceAll && clicked == replaceAll) return ReplaceAnswer::ReplaceAll;
  if (skipAll && clicked == skipAll) return ReplaceAnswer::SkipAll;
  return ReplaceAnswer::Cancel;
}

}  // namespace vx::app
