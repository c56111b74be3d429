#include "ui/reportrunner.h"

#include <QDialog>
#include <QLabel>
#include <QPrintDialog>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/expr/error.h"
#include "platform/text/text.h"

namespace vy::ui {

namespace {
// The dialog a printer run shows; Enter or its button cancels the job.
class printingdialog : public QDialog {
 public:
  explicit printingdialog(bool& cancelled) {
    setWindowTitle("Printing...");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Printing...", this));
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setDefault(true);
    layout->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, [this, &cancelled] {
      cancelled = true;
      hide();
    });
  }
};
}  // namespace

PrintRunner::PrintRunner() {
  choose_printer = [](QPrinter& p) { return QPrintDialog(&p).exec() == QDialog::Accepted; };
}

void PrintRunner::add_layout(const std::string& report, ReportLayout layout) {
  layouts_[text::upper(report)] = std::move(layout);
}

const ReportLayout& PrintRunner::layout(const std::string& report) const {
  const auto at = layouts_.find(text::upper(report));
  if (at == layouts_.end()) throw XbaseError(1, report, "File '" + report + "' does not exist.");
  return at->second;
}

void PrintRunner::run(printreportswrapper&, const ReportRun& r) {
  const ReportLayout& l = layout(r.report);
  if (r.target == ReportTarget::Preview)
    preview(r, l);
  else
    print(r, l);
}

void PrintRunner::print(const ReportRun& r, const ReportLayout& l) {
  printer_.setCopyCount(r.copies);
  if (r.target == ReportTarget::PrinterPrompt && !choose_printer(printer_)) return;
  bool cancelled = false;
  printingdialog dialog(cancelled);
  dialog.show();
  QPainter painter;
  if (!painter.begin(&printer_)) throw XbaseError(1958, r.report, "Error printing the report.");
  LayoutRun run{painter, printer_, r, cancelled};
  l(run);
  if (cancelled) printer_.abort();
  painter.end();
}

void PrintRunner::preview(const ReportRun& r, const ReportLayout& l) {
  if (!r.preview_host) return;
  auto* view = new QPrintPreviewWidget(&printer_, r.preview_host);
  view->setObjectName("myreport");
  view->setGeometry(r.preview_host->rect());
  QObject::connect(view, &QPrintPreviewWidget::paintRequested, view, [r, l](QPrinter* p) {
    static const bool never = false;
    QPainter painter(p);
    LayoutRun run{painter, *p, r, never};
    l(run);
  });
  view->show();
  view->updatePreview();
}

}  // namespace vy::ui
