#include "ui/form1.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>
#include <array>
#include <cmath>
#include <exception>

#include "engine/findings.h"
#include "engine/messages.h"
#include "engine/save_print.h"
#include "ui/frm_main.h"
#include "ui/menu_keyboard.h"
#include "ui/module1.h"
#include "engine/tally_inputs.h"
#include "ui/print_preview.h"
#include "ui/printing.h"
#include "ui/rate_chart_view.h"
#include "ui/sheet_view.h"
#include "ui/twips.h"

namespace darvik::ui {

namespace {

QString AppTitle() { return QString::fromLatin1(kAppTitle); }

QString Text(const std::string& s) { return QString::fromStdString(s); }

constexpr int kClientWidth = 9345, kClientHeight = 7050;  // twips

}  // namespace

// The progress bar and the counter as the tally run drives them. The run holds the thread, so
// both are repainted at once rather than left to the event loop.
class Form1::Progress : public engine::ProgressSink {
 public:
  Progress(QProgressBar* bar, QLineEdit* counter) : bar_(bar), counter_(counter) {}
  double Min() const override { return bar_->minimum(); }
  void SetMin(double v) override {
    checking_ = false;  // the rows begin: the bar is theirs from here
    bar_->setMinimum(static_cast<int>(std::lround(v)));
    bar_->repaint();
  }
  void SetMax(double v) override {
    bar_->setMaximum(static_cast<int>(std::lround(v)));
    bar_->repaint();
  }
  void SetValue(double v) override {
    bar_->setValue(static_cast<int>(std::lround(v)));
    bar_->repaint();
  }
  void SetCounterText(const std::string& text) override {
    counter_->setText(QString::fromStdString(text));
    counter_->repaint();
  }
  // The houses read and checked so far: the bar moves while a slow folder is read, before the
  // rows are written (which set it again from the start).
  void HousesChecked(int done, int total) override {
    if (!checking_) {
      checking_ = true;
      before_ = {bar_->minimum(), bar_->maximum(), bar_->value()};
    }
    bar_->setRange(0, total);
    bar_->setValue(done);
    bar_->repaint();
  }
  // After a run: a bar that only showed the checking (problems kept the rows from starting)
  // shows again what it showed before.
  void RunEnded() {
    if (!checking_) return;
    checking_ = false;
    bar_->setRange(before_[0], before_[1]);
    bar_->setValue(before_[2]);
    bar_->repaint();
  }

 private:
  bool checking_ = false;
  std::array<int, 3> before_{};
  QProgressBar* bar_;
  QLineEdit* counter_;
};

class Form1::Messages : public engine::MessageSink {
 public:
  explicit Messages(QWidget* owner) : owner_(owner) {}
  void Show(const std::string& text) override { Module1::MsgBox(owner_, QString::fromStdString(text)); }
  // Findings and problems: the first of them in the box, every one in its details.
  void ShowFindings(const std::vector<engine::Finding>& findings) override {
    Module1::MsgBox(owner_, QString::fromStdString(engine::FindingsMessage(findings, kInBox) + kSeeDetails),
                    QString::fromLatin1(kAppTitle), QMessageBox::Information, Detail(findings));
  }
  void ShowProblems(const std::vector<engine::Finding>& problems) override {
    Module1::MsgBox(owner_, QString::fromStdString(engine::ProblemsMessage(problems, kInBox) + kSeeDetails),
                    QString::fromLatin1(kAppTitle), QMessageBox::Warning, Detail(problems));
  }

 private:
  static constexpr size_t kInBox = 8;
  static constexpr const char kSeeDetails[] = "\n\nすべての項目は「詳細」のボタンで一覧できます。";
  static QString Detail(const std::vector<engine::Finding>& findings) {
    std::string detail;
    for (const engine::Finding& f : findings) {
      detail += engine::FindingLine(f);
      if (!f.formula.empty()) detail += "（" + f.formula + "）";
      detail += "\n";
    }
    return QString::fromStdString(detail);
  }

 private:
  QWidget* owner_;
};

Form1::Form1() : QMainWindow(nullptr), dlgCommonDialog(std::make_unique<QtFileDialog>(this)) {
  Module1::EnsureResources();
  setObjectName(QStringLiteral("Form1"));
  setAttribute(Qt::WA_DeleteOnClose);  // the title-bar close unloads the window
  setWindowTitle(QStringLiteral("評価替計算"));
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/tally16.png"), QSize(16, 16));
  icon.addFile(QStringLiteral(":/icons/tally32.png"), QSize(32, 32));
  setWindowIcon(icon);

  syuukei = menuBar()->addAction(QStringLiteral("集計"));
  syuukei->setObjectName(QStringLiteral("syuukei"));
  ssave = menuBar()->addAction(QStringLiteral("集計保存"));
  ssave->setObjectName(QStringLiteral("ssave"));
  print = menuBar()->addAction(QStringLiteral("印刷"));
  print->setObjectName(QStringLiteral("print"));
  print->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  print->setShortcutContext(Qt::WindowShortcut);
  toziru = menuBar()->addAction(QStringLiteral("閉じる"));
  toziru->setObjectName(QStringLiteral("toziru"));
  EnableMenuKeyboard(this);

  // Every control at its twip place in a window of the first size; a larger window gives its
  // room to the tab control and its sheet views, with the progress line along the bottom edge.
  auto* client = new QWidget(this);
  client->setObjectName(QStringLiteral("client"));
  setCentralWidget(client);

  SSTab1 = new QTabWidget(client);
  SSTab1->setObjectName(QStringLiteral("SSTab1"));
  SSTab1->setToolTip(QStringLiteral("上昇率の計算結果を表示します。"));
  const QString captions[3] = {QStringLiteral("上昇率集計表"), QStringLiteral("旧基準の書換え"),
                               QStringLiteral("新基準表")};
  SheetView** views[3] = {&Book1, &Book2, &Book3};
  EngineWorkbookControl* controls[3] = {&tally_view_, &house_view_, &table_view_};
  for (int i = 0; i < 3; ++i) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("SSTab1Page%1").arg(i));
    SSTab1->addTab(page, captions[i]);
    *views[i] = new SheetView(page);
    (*views[i])->setObjectName(QStringLiteral("Book%1").arg(i + 1));
    (*views[i])->SetControl(controls[i]);
    page->installEventFilter(this);
  }
  // The chart of the rates, on a fourth tab after the three workbooks; kept current after every run.
  auto* chart_page = new QWidget;
  chart_page->setObjectName(QStringLiteral("SSTab1Page3"));
  SSTab1->addTab(chart_page, QStringLiteral("上昇率グラフ"));
  Chart1 = new RateChartView(chart_page);
  Chart1->setObjectName(QStringLiteral("Chart1"));
  chart_page->installEventFilter(this);
  SSTab1->installEventFilter(this);
  SSTab1->tabBar()->installEventFilter(this);
  SSTab1->setCurrentIndex(0);

  Command1 = new QPushButton(QStringLiteral("集計保存"), client);
  Command1->setObjectName(QStringLiteral("Command1"));
  Command1->setToolTip(QStringLiteral("集計結果を保存します。"));

  ProgressBar1 = new QProgressBar(client);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFocusPolicy(Qt::NoFocus);

  Command2 = new QPushButton(client);
  Command2->setObjectName(QStringLiteral("Command2"));
  Command2->setIcon(QIcon(QStringLiteral(":/icons/owari.png")));
  Command2->setIconSize(QSize(16, 16));
  Command2->setToolTip(QStringLiteral("閉じる"));

  Command3 = new QPushButton(QStringLiteral("計算集計"), client);
  Command3->setObjectName(QStringLiteral("Command3"));
  Command3->setToolTip(QStringLiteral("集計を開始します。"));

  Label1 = new QLabel(QStringLiteral("集計経過"), client);
  Label1->setObjectName(QStringLiteral("Label1"));

  // The counter: menu background, pure blue bold text, sunken; editable, but no tab stop.
  Text1 = new QLineEdit(QStringLiteral("0"), client);
  Text1->setObjectName(QStringLiteral("Text1"));
  QFont counter_font(QStringLiteral("ＭＳ Ｐゴシック"), 9, QFont::Bold);
  Text1->setFont(counter_font);
  QPalette counter_palette = Text1->palette();
  counter_palette.setColor(QPalette::Base, QApplication::palette("QMenu").color(QPalette::Window));
  counter_palette.setColor(QPalette::Text, QColor(0, 0, 255));
  Text1->setPalette(counter_palette);
  Text1->setFocusPolicy(Qt::ClickFocus);
  Text1->setTextMargins(0, 0, 0, 0);

  Label2 = new QLabel(QStringLiteral("棟"), client);
  Label2->setObjectName(QStringLiteral("Label2"));

  // The progress line at its twip places, widened where the font needs more room: the counter
  // holds up to "120" and the word after it and the bar move over by what it gained.
  const int y = Tw(6690) - 2;
  const QSize label1 = Label1->sizeHint(), label2 = Label2->sizeHint();
  const int counter_w = std::max(Tw(375), QFontMetrics(counter_font).horizontalAdvance(QStringLiteral("888")) + 8);
  const int counter_h = std::max(Tw(210), QFontMetrics(counter_font).height() + 4);
  const int gained = counter_w - Tw(375);
  line_left_ = {
      {Label1, QRect(Tw(870), y, std::max(Tw(735), label1.width()), std::max(Tw(195), label1.height()))},
      {Text1, QRect(Tw(1800), y, counter_w, counter_h)},
      {Label2, QRect(Tw(2310) + gained, y, std::max(Tw(165), label2.width()), std::max(Tw(165), label2.height()))},
      {ProgressBar1, QRect(Tw(2640) + gained, Tw(6650), Tw(3015) - gained / 2, Tw(255))},
  };
  line_right_ = {
      {Command1, TwRect(6030, 6600, 945, 375)},
      {Command3, TwRect(6980, 6600, 945, 375)},
      {Command2, TwRect(8370, 6600, 615, 375)},
  };
  client->installEventFilter(this);
  LayOut();

  // Focus order: SSTab1, Command1, Command2, Command3, Book1 to Book3; the counter has no stop.
  setTabOrder(SSTab1, Command1);
  setTabOrder(Command1, Command2);
  setTabOrder(Command2, Command3);

  // 印刷 opens the preview; an output there must not replace a file the tally reads.
  SetPrinter(std::make_unique<PreviewPrintHandler>(this, [](const std::string& path) {
    return engine::IsTallyInput(path, Module1::State(), Module1::ProgramFolder());
  }));
  progress_ = std::make_unique<Progress>(ProgressBar1, Text1);
  messages_ = std::make_unique<Messages>(this);

  connect(Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
  connect(Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
  connect(Command3, &QPushButton::clicked, this, &Form1::Command3_Click);
  connect(syuukei, &QAction::triggered, this, &Form1::syuukei_Click);
  connect(ssave, &QAction::triggered, this, &Form1::ssave_Click);
  connect(print, &QAction::triggered, this, &Form1::print_Click);
  connect(toziru, &QAction::triggered, this, &Form1::toziru_Click);

  // The client area is 9345 x 7050 twips at the least, wider where the tally's columns A to G
  // need it, so that the rates and 備考 are in view; the menu bar sits above it.
  const QSize first = FirstClientSize();
  resize(first.width(), first.height() + menuBar()->sizeHint().height());
  Form_Load();
}

Form1::~Form1() {
  // The views go before the workbooks they show.
  for (SheetView* view : {Book1, Book2, Book3}) view->SetControl(nullptr);
  SSTab1->removeEventFilter(this);
  SSTab1->tabBar()->removeEventFilter(this);
  for (int i = 0; i < SSTab1->count(); ++i) SSTab1->widget(i)->removeEventFilter(this);
  delete SSTab1;
  SSTab1 = nullptr;
}

void Form1::Form_Load() {
  Module1::State().StructureType.clear();
  // The status panel shows the structure the run will use: none, after this reset.
  if (frmMain* main = Module1::MainWindow()) main->Panel(2)->clear();
}

void Form1::SetCommonDialog(std::unique_ptr<CommonDialog> dialog) { dlgCommonDialog = std::move(dialog); }

void Form1::SetPrinter(std::unique_ptr<PrintHandler> printer) {
  printer_ = std::move(printer);
  tally_view_.SetPrintHandler(printer_.get());
}

QSize Form1::FirstClientSize() const {
  QSize size(Tw(kClientWidth), Tw(kClientHeight));
  try {
    // The columns of the template the run will load; the view's extra width goes to the window.
    EngineWorkbookControl template_book;
    template_book.LoadBook(Module1::InProgramFolder(QStringLiteral("NDarvik.xls")).toStdString(), 4);
    const int needed = Book1->WidthToShow(template_book.CurrentWorkbook(), 0, 0, 6);
    size.setWidth(std::max(size.width(), size.width() - Tw(8625) + needed));
  } catch (const std::exception&) {
    // No template yet: the run will say so; the window keeps its first size.
  }
  // Room for some more rows as well, within the screen.
  size.setHeight(std::max(size.height(), Tw(kClientHeight) + 120));
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize avail = screen->availableGeometry().size() - QSize(16, 64);
    size = size.boundedTo(avail).expandedTo(QSize(Tw(kClientWidth), Tw(kClientHeight)).boundedTo(avail));
  }
  return size;
}

void Form1::LayOut() {
  QWidget* client = centralWidget();
  const int dx = std::max(0, client->width() - Tw(kClientWidth));
  const int dy = std::max(0, client->height() - Tw(kClientHeight));
  SSTab1->setGeometry(TwRect(90, 60, 9135, 6375).adjusted(0, 0, dx, dy));
  for (const auto& [w, r] : line_left_) w->setGeometry(r.translated(0, dy));
  for (const auto& [w, r] : line_right_) w->setGeometry(r.translated(dx, dy));
}

void Form1::PlaceSheetView(int tab) {
  // The views' bounds are given from the tab control's corner; the page starts below the tabs.
  // They keep their margins to the tab control's edges as it grows.
  static const QRect kBounds[3] = {TwRect(270, 510, 8625, 5595), TwRect(210, 540, 8685, 5565),
                                   TwRect(270, 570, 8595, 5505)};
  QWidget* page = SSTab1->widget(tab);
  if (tab == 3) {
    // The chart fills its page with the margins of the tally view.
    const QPoint origin = page->mapTo(SSTab1, QPoint(0, 0));
    const QRect r = kBounds[0].adjusted(0, 0, std::max(0, SSTab1->width() - Tw(9135)),
                                        std::max(0, SSTab1->height() - Tw(6375)));
    Chart1->setGeometry(r.translated(-origin).intersected(QRect(QPoint(0, 0), page->size())));
    return;
  }
  SheetView* views[3] = {Book1, Book2, Book3};
  const QPoint origin = page->mapTo(SSTab1, QPoint(0, 0));
  const int grow_w = std::max(0, SSTab1->width() - Tw(9135));
  const int grow_h = std::max(0, SSTab1->height() - Tw(6375));
  QRect r = kBounds[tab].adjusted(0, 0, grow_w, grow_h).translated(-origin);
  // Keep the view inside its page when the tabs take more room than the original ones.
  if (r.top() < 0) r.moveTop(0);
  if (r.left() < 0) r.moveLeft(0);
  views[tab]->setGeometry(r.intersected(QRect(QPoint(0, 0), page->size())));
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  if (!SSTab1) return false;
  if (event->type() == QEvent::Resize && watched == centralWidget()) LayOut();
  if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
    for (int i = 0; i < SSTab1->count(); ++i)
      if (watched == SSTab1->widget(i)) PlaceSheetView(i);
  }
  if (event->type() == QEvent::MouseButtonDblClick) {
    // Only the tab control's own surface: the tab bar, or a page or frame margin that no sheet
    // view covers. Events that bubbled up from a child are left alone here.
    const auto* mouse = static_cast<QMouseEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool own_surface =
        widget == SSTab1->tabBar() ||
        (widget && widget->childAt(mouse->position().toPoint()) == nullptr &&
         (widget == SSTab1 || SSTab1->indexOf(widget) >= 0));
    if (own_surface) {
      SSTab1_DblClick();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void Form1::RunTallyCommand() {
  if (running_) return;
  if (!Module1::EnsureModelHouseFolder(this)) return;
  running_ = true;
  // The commands that use the workbooks are off while the run holds the thread (a message box of
  // the run lets clicks through).
  const std::vector<QWidget*> buttons = {Command3, Command1};
  const std::vector<QAction*> actions = {syuukei, ssave, print};
  for (QWidget* w : buttons) w->setEnabled(false);
  for (QAction* a : actions) a->setEnabled(false);
  try {
    engine::RunTally(Module1::State(), Module1::ProgramFolder(), tally_view_, house_view_,
                     table_view_, *progress_, *messages_);
  } catch (const std::exception& e) {
    // The run reports its own failures; this is only what escaped it.
    Module1::MsgBox(this, Text("集計を続けられません。\n理由: " + engine::FailureReason(e)));
  }
  progress_->RunEnded();
  // Clicks and keys that queued up during the run are delivered now, while the commands are still
  // off and the run still counts as under way: none of them starts the run again and wipes the
  // tally just shown.
  QCoreApplication::processEvents();
  for (QWidget* w : buttons) w->setEnabled(true);
  for (QAction* a : actions) a->setEnabled(true);
  running_ = false;
  UpdateChart();
}

void Form1::UpdateChart() {
  try {
    Chart1->SetChart(engine::ReadRateChart(tally_view_));
  } catch (const std::exception&) {
    Chart1->SetChart({});  // a tally that cannot be read has no chart
  }
}

void Form1::SaveTallyCommand() {
  if (running_) return;
  try {
    // No input of the tally is ever overwritten, by any name.
    const std::string not_carried = engine::SaveTally(
        *dlgCommonDialog, tally_view_, engine::TallyInputFiles(Module1::State(), Module1::ProgramFolder()));
    if (!not_carried.empty()) Module1::MsgBox(this, Text(not_carried), AppTitle());
  } catch (const std::exception& e) {
    Module1::MsgBox(this, Text(engine::SaveFailureMessage(e)), AppTitle());
  }
}

void Form1::PrintTallyCommand() {
  if (running_) return;
  try {
    engine::PrintTally(tally_view_);
  } catch (const std::exception& e) {
    Module1::MsgBox(this, Text(engine::PrintFailureMessage(e)), AppTitle());
  }
}

void Form1::HideWindow() {
  hide();
  Module1::QuitWhenNothingShown();
}

void Form1::Command1_Click() { SaveTallyCommand(); }
void Form1::Command2_Click() { HideWindow(); }
void Form1::Command3_Click() { RunTallyCommand(); }
void Form1::SSTab1_DblClick() { RunTallyCommand(); }
void Form1::syuukei_Click() { RunTallyCommand(); }
void Form1::ssave_Click() { SaveTallyCommand(); }
void Form1::print_Click() { PrintTallyCommand(); }
void Form1::toziru_Click() { HideWindow(); }

void Form1::closeEvent(QCloseEvent* event) {
  // Not while a run is using the workbooks (a message box of the run lets events through).
  if (running_) {
    event->ignore();
    return;
  }
  event->accept();
  Module1::QuitWhenNothingShown();
}

}  // namespace darvik::ui
