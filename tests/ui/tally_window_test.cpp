// The tally window: its reset rule, hide versus close, and the commands handed to the engine.
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <QListWidget>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextStream>
#include <deque>
#include <functional>

#include "gui_test_support.h"
#include "ui/file_read.h"
#include "ui/form1.h"
#include "ui/frm_main.h"
#include "ui/module1.h"
#include "ui/printing.h"
#include "ui/rate_chart_view.h"
#include "ui/sheet_view.h"
#include "ui/twips.h"
#include "workbook/core/model.h"

namespace darvik::ui::testing {
namespace {

const QString kStart = QStringLiteral("上昇率計算・集計を開始します。");
const QString kNoHouses = QStringLiteral("旧基準対象ファイルが未読です。");

// Program files, moku houses and their expected tally: the repository's own, else the shared
// samples. Empty when neither is there.
struct SampleSet {
  std::string program, houses, expected;
};
SampleSet FindSamples() {
  const std::string repo = RepoDataDir();
  if (QFileInfo::exists(QString::fromStdString(repo + "/program/NDarvik.xls")))
    return {repo + "/program", repo + "/houses/moku", repo + "/expected/moku.csv"};
  const std::string shared = SharedDir();
  if (!shared.empty() && QFileInfo::exists(QString::fromStdString(shared + "/samples/program/NDarvik.xls")))
    return {shared + "/samples/program", shared + "/samples/houses-moku", shared + "/samples/expected/moku.csv"};
  return {};
}

class TallyWindowTest : public GuiTest {
 protected:
  frmMain& Start() {
    Module1::Main();
    return *Module1::MainWindow();
  }
  static void DoubleClick(QWidget* w, QPoint at) {
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
    QTest::mouseDClick(w, Qt::LeftButton, {}, at);
    QTest::mouseRelease(w, Qt::LeftButton, {}, at);
  }
  int Runs() const {
    int n = 0;
    for (const auto& m : messages) n += m.text == kStart;
    return n;
  }
  // Copies the files of the folder `from` into the folder `to`, made if need be.
  void CopyFolder(const std::string& from, const QString& to) {
    ASSERT_TRUE(QDir().mkpath(to));
    for (const QString& name : QDir(QString::fromStdString(from)).entryList(QDir::Files))
      ASSERT_TRUE(QFile::copy(QString::fromStdString(from) + "/" + name, to + "/" + name));
  }
};

TEST_F(TallyWindowTest, LoadsWithItsControlsAtTheirPlaces) {
  Start();
  Form1& f = Module1::ShowTallyWindow();
  EXPECT_EQ(f.windowTitle(), QStringLiteral("評価替計算"));
  EXPECT_EQ(f.parentWidget(), nullptr);
  EXPECT_GE(f.centralWidget()->width(), Tw(9345));
  EXPECT_GE(f.centralWidget()->height(), Tw(7050));
  ASSERT_EQ(f.SSTab1->count(), 4);  // the three workbooks, then the chart of the rates
  EXPECT_EQ(f.SSTab1->tabText(0), QStringLiteral("上昇率集計表"));
  EXPECT_EQ(f.SSTab1->tabText(1), QStringLiteral("旧基準の書換え"));
  EXPECT_EQ(f.SSTab1->tabText(2), QStringLiteral("新基準表"));
  EXPECT_EQ(f.SSTab1->tabText(3), QStringLiteral("上昇率グラフ"));
  EXPECT_TRUE(f.Chart1->Chart().bars.empty());
  EXPECT_EQ(f.SSTab1->currentIndex(), 0);
  EXPECT_EQ(f.Book1->control(), &f.TallyView());
  EXPECT_EQ(f.Book2->control(), &f.HouseView());
  EXPECT_EQ(f.Book3->control(), &f.TableView());
  EXPECT_EQ(f.Book1->mapTo(f.SSTab1, QPoint(0, 0)).x(), Tw(270));
  EXPECT_EQ(f.Text1->text(), QStringLiteral("0"));
  EXPECT_EQ(f.Text1->palette().color(QPalette::Text), QColor(0, 0, 255));
  EXPECT_TRUE(f.Text1->font().bold());
  const QString counter_family = QFontInfo(f.Text1->font()).family();
  EXPECT_TRUE(QFontDatabase::writingSystems(counter_family).contains(QFontDatabase::Japanese))
      << counter_family.toStdString();
  EXPECT_EQ(f.Text1->focusPolicy() & Qt::TabFocus, 0);
  EXPECT_FALSE(f.Text1->isReadOnly());
  EXPECT_EQ(f.ProgressBar1->value(), 0);
  EXPECT_EQ(f.Command1->text(), QStringLiteral("集計保存"));
  EXPECT_EQ(f.Command3->text(), QStringLiteral("計算集計"));
  EXPECT_EQ(f.Command2->toolTip(), QStringLiteral("閉じる"));
  QStringList menu;
  for (QAction* a : f.menuBar()->actions()) menu << a->text();
  EXPECT_EQ(menu, (QStringList{"集計", "集計保存", "印刷", "閉じる"}));

}

TEST_F(TallyWindowTest, TheFirstSizeShowsColumnsAToGAndTheViewGrowsWithTheWindow) {
  Start();
  Form1& f = Module1::ShowTallyWindow();
  EngineWorkbookControl tally;
  tally.LoadBook(Module1::InProgramFolder(QStringLiteral("NDarvik.xls")).toStdString(), 4);
  const wb::Workbook& book = tally.CurrentWorkbook();
  ASSERT_GT(f.Book1->WidthToShow(book, 0, 0, 6), f.Book1->WidthToShow(book, 0, 0, 4));
  EXPECT_GE(f.Book1->width(), f.Book1->WidthToShow(book, 0, 0, 6));
  // The progress line keeps its order, with room for "120" in the counter.
  EXPECT_LT(f.Label1->geometry().right(), f.Text1->x());
  EXPECT_LT(f.Text1->geometry().right(), f.Label2->x());
  EXPECT_LT(f.Label2->geometry().right(), f.ProgressBar1->x());
  EXPECT_LT(f.ProgressBar1->geometry().right(), f.Command1->x());
  f.Text1->setText(QStringLiteral("120"));
  EXPECT_LE(f.Text1->fontMetrics().horizontalAdvance(QStringLiteral("120")),
            f.Text1->contentsRect().width() - 2);

  // Larger: the views take the room; the line follows the bottom edge, the buttons the right.
  f.SSTab1->setCurrentIndex(1);
  const QSize house = f.Book2->size();
  f.SSTab1->setCurrentIndex(0);
  const QSize view = f.Book1->size();
  const QRect run = f.Command3->geometry(), counter = f.Text1->geometry();
  f.resize(f.width() + 200, f.height() + 100);
  EXPECT_EQ(f.Book1->size(), view + QSize(200, 100));
  EXPECT_EQ(f.Command3->geometry(), run.translated(200, 100));
  EXPECT_EQ(f.Text1->geometry(), counter.translated(0, 100));
  f.SSTab1->setCurrentIndex(1);
  EXPECT_EQ(f.Book2->size(), house + QSize(200, 100));
  f.showMaximized();
  QTest::qWait(50);
  EXPECT_GT(f.Book2->width(), house.width());
  EXPECT_TRUE(f.centralWidget()->rect().contains(f.Command3->geometry()));
}

TEST_F(TallyWindowTest, LoadingResetsTheStructureTypeHidingDoesNotClosingDoes) {
  frmMain& m = Start();
  m.moku->trigger();
  m.syuu->trigger();
  Form1* first = Module1::TallyWindow();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Module1::State().StructureType, "");
  EXPECT_EQ(m.Panel(2)->text(), QString());  // the panel shows what the run will use: nothing

  m.kpule->trigger();
  first->Text1->setText(QStringLiteral("7"));
  first->SSTab1->setCurrentIndex(2);
  first->Command2->click();
  EXPECT_FALSE(first->isVisible());
  m.tbToolBar->findChild<QAction*>(QStringLiteral("darvik"))->trigger();
  EXPECT_EQ(Module1::TallyWindow(), first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(Module1::State().StructureType, "kpule");
  EXPECT_EQ(first->Text1->text(), QStringLiteral("7"));
  EXPECT_EQ(first->SSTab1->currentIndex(), 2);

  first->toziru->trigger();  // the menu's 閉じる hides as well
  EXPECT_FALSE(first->isVisible());
  m.syuu->trigger();
  first->close();  // the title-bar close unloads
  Settle();
  EXPECT_EQ(Module1::TallyWindow(), nullptr);
  m.syuu->trigger();
  Form1* second = Module1::TallyWindow();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Module1::State().StructureType, "");
  EXPECT_EQ(second->Text1->text(), QStringLiteral("0"));
  EXPECT_EQ(second->SSTab1->currentIndex(), 0);
}

TEST_F(TallyWindowTest, EveryRunCommandStartsTheRunButADoubleClickOnTheSheetDoesNot) {
  Start();
  Form1& f = Module1::ShowTallyWindow();
  f.Command3->click();
  EXPECT_EQ(Runs(), 1);
  f.syuukei->trigger();
  EXPECT_EQ(Runs(), 2);
  DoubleClick(f.SSTab1->tabBar(), f.SSTab1->tabBar()->tabRect(1).center());
  EXPECT_EQ(Runs(), 3);
  // The margin of the page that the sheet view leaves free.
  QWidget* page = f.SSTab1->widget(0);
  const QPoint margin = f.Book1->geometry().topLeft() - QPoint(2, 2);
  ASSERT_EQ(page->childAt(margin), nullptr);
  DoubleClick(page, margin);
  EXPECT_EQ(Runs(), 4);
  DoubleClick(f.Book1, QPoint(f.Book1->width() / 2, f.Book1->height() / 2));
  EXPECT_EQ(Runs(), 4);
  // With no houses collected: the start message, then the notice; counter and bar stay.
  EXPECT_EQ(MessageTexts(), (std::vector<QString>{kStart, kNoHouses, kStart, kNoHouses, kStart, kNoHouses, kStart,
                                                  kNoHouses}));
  EXPECT_EQ(messages[0].title, QStringLiteral("Darvik"));
  EXPECT_EQ(f.Text1->text(), QStringLiteral("0"));
  EXPECT_EQ(f.ProgressBar1->value(), 0);
}

TEST_F(TallyWindowTest, TheMenuOpensFromTheKeyboardAndCtrlPPrints) {
  Start();
  Form1& f = Module1::ShowTallyWindow();
  int prints = 0;
  struct CountingPrinter : PrintHandler {
    int* n;
    explicit CountingPrinter(int* count) : n(count) {}
    void Print(const wb::Workbook&, int, const wb::CellRange&) override { ++*n; }
  };
  f.SetPrinter(std::make_unique<CountingPrinter>(&prints));
  QApplication::setActiveWindow(&f);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));

  QTest::keyClick(&f, Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(prints, 1);

  // F10, or Alt pressed and released alone, enters the menu bar at 集計; Right moves to 印刷.
  const struct {
    const char* name;
    std::function<void()> enter;
  } ways[] = {
      {"F10", [&] { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &f, Qt::Key_F10); }},
      {"Alt",
       [&] {
         QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &f;
         QTest::keyPress(target, Qt::Key_Alt, Qt::AltModifier);
         QTest::keyRelease(target, Qt::Key_Alt);
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const int before = prints;
    way.enter();
    EXPECT_EQ(f.menuBar()->activeAction(), f.syuukei);
    QTest::keyClick(f.menuBar(), Qt::Key_Right);
    QTest::keyClick(f.menuBar(), Qt::Key_Right);
    EXPECT_EQ(f.menuBar()->activeAction(), f.print);
    QTest::keyClick(f.menuBar(), Qt::Key_Return);
    EXPECT_EQ(prints, before + 1);
    EXPECT_TRUE(messages.empty());  // no run was started on the way
  }
}

TEST_F(TallyWindowTest, AClosedPickersFolderIsUsedAndAMissingOneIsAskedFor) {
  const SampleSet samples = FindSamples();
  if (samples.program.empty()) GTEST_SKIP() << "no program files and sample houses";
  Module1::SetProgramFolder(samples.program);
  frmMain& m = Start();
  Form1& f = Module1::ShowTallyWindow();
  m.moku->trigger();
  File_Read* picker = &Module1::ShowPickerWindow();
  picker->SetDirPath(QString::fromStdString(samples.houses));
  QTest::mouseClick(picker->File1->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_EQ(Module1::State().ModelHouseCount, 12);
  picker->close();  // the title-bar button
  Settle();
  ASSERT_EQ(Module1::PickerWindow(), nullptr);

  int asked = 0;
  QString answer;
  Module1::SetFolderChooser([&](QWidget*) {
    ++asked;
    return answer;
  });
  f.Command3->click();
  EXPECT_EQ(asked, 0);  // the folder the picker showed is still known
  EXPECT_EQ(MessageTexts(), std::vector<QString>{kStart});
  EXPECT_EQ(f.Text1->text(), QStringLiteral("12"));

  // An emptied folder box: the run asks for the folder; cancelled, nothing runs.
  picker = &Module1::ShowPickerWindow();
  picker->Text1->clear();
  messages.clear();
  f.Command3->click();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(messages.empty());
  answer = QString::fromStdString(samples.houses);
  f.Text1->setText(QStringLiteral("0"));
  f.Command3->click();
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(MessageTexts(), std::vector<QString>{kStart});
  EXPECT_EQ(f.Text1->text(), QStringLiteral("12"));
  EXPECT_EQ(picker->Text1->text(), answer);  // the box shows the folder the run used
  Module1::SetFolderChooser(nullptr);
}

TEST_F(TallyWindowTest, CommandsAreOffDuringARunAndInputQueuedMeanwhileStartsNoOther) {
  Start();
  Form1& f = Module1::ShowTallyWindow();
  QTabBar* tabs = f.SSTab1->tabBar();
  bool off = false;
  on_message = [&](const Module1::Message& m) {
    if (m.text != kStart) return;
    off = !f.Command3->isEnabled() && !f.syuukei->isEnabled() && !f.Command1->isEnabled() &&
          !f.ssave->isEnabled() && !f.print->isEnabled();
    // What a user does while the run holds the thread reaches the program only after it: a click
    // on 計算集計, a double-click on the tally's tab, the space key on the button.
    const QPoint button = f.Command3->rect().center(), tab = tabs->tabRect(1).center();
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
      QCoreApplication::postEvent(f.Command3, new QMouseEvent(t, button, f.Command3->mapToGlobal(button),
                                                              Qt::LeftButton, Qt::LeftButton, {}));
    for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                           QEvent::MouseButtonRelease})
      QCoreApplication::postEvent(tabs, new QMouseEvent(t, tab, tabs->mapToGlobal(tab), Qt::LeftButton,
                                                        Qt::LeftButton, {}));
    QCoreApplication::postEvent(f.Command3, new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, {}));
    QCoreApplication::postEvent(f.Command3, new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, {}));
  };
  f.Command3->click();
  Settle();
  EXPECT_TRUE(off);
  EXPECT_EQ(Runs(), 1);
  EXPECT_TRUE(f.Command3->isEnabled() && f.syuukei->isEnabled() && f.Command1->isEnabled());
  on_message = nullptr;
  f.Command3->click();  // and a run afterwards starts as before
  EXPECT_EQ(Runs(), 2);
}

TEST_F(TallyWindowTest, TitleBarCloseWaitsWhileARunIsUnderWay) {
  Start();
  Form1& f = Module1::ShowTallyWindow();
  bool closed = true;
  on_message = [&](const Module1::Message& m) {
    if (m.text == kStart) closed = f.close();
  };
  f.Command3->click();
  EXPECT_FALSE(closed);
  Settle();
  EXPECT_EQ(Module1::TallyWindow(), &f);
}

TEST_F(TallyWindowTest, FullRunOverSampleHousesFillsTheTallyWithCounterAndBarAtTheEnd) {
  const SampleSet samples = FindSamples();
  if (samples.program.empty()) GTEST_SKIP() << "no program files and sample houses";
  Module1::SetProgramFolder(samples.program);
  frmMain& m = Start();
  Form1& f = Module1::ShowTallyWindow();
  m.moku->trigger();
  File_Read& picker = Module1::ShowPickerWindow();
  picker.SetDirPath(QString::fromStdString(samples.houses));
  QTest::mouseClick(picker.File1->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_EQ(Module1::State().ModelHouseCount, 12);

  // The run holds the thread: the counter shows each house only if it is repainted at once.
  struct PaintWatch : QObject {
    QLineEdit* box = nullptr;
    QStringList painted;  // the counter's text at each of its paints
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint && (painted.isEmpty() || painted.last() != box->text())) painted << box->text();
      return false;
    }
  } counter;
  counter.box = f.Text1;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&f));
  f.Text1->installEventFilter(&counter);
  f.Command3->click();
  f.Text1->removeEventFilter(&counter);
  for (int i = 1; i <= 12; ++i) EXPECT_TRUE(counter.painted.contains(QString::number(i))) << i;
  ASSERT_EQ(MessageTexts(), std::vector<QString>{kStart});
  EXPECT_EQ(f.Text1->text(), QStringLiteral("12"));
  EXPECT_EQ(f.ProgressBar1->minimum(), 0);
  EXPECT_EQ(f.ProgressBar1->maximum(), 12);
  EXPECT_EQ(f.ProgressBar1->value(), 12);
  EXPECT_EQ(f.SSTab1->currentIndex(), 0);

  QFile csv(QString::fromStdString(samples.expected));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  QTextStream in(&csv);
  int row = 5;
  EXPECT_EQ(f.TallyView().CellNumber(1, 2, 4).text(), "木造");
  while (!in.atEnd()) {
    const QStringList fields = in.readLine().split(QLatin1Char(','));
    if (fields.size() != 3) continue;
    SCOPED_TRACE(fields[0].toStdString());
    EXPECT_EQ(f.TallyView().CellNumber(1, row, 3).text(), fields[0].toStdString());
    EXPECT_DOUBLE_EQ(f.TallyView().CellNumber(1, row, 4).number(), fields[1].toDouble());
    EXPECT_DOUBLE_EQ(f.TallyView().CellNumber(1, row, 5).number(), fields[2].toDouble());
    ++row;
  }
  EXPECT_EQ(row, 17);
}

// The run's findings (here an owner file Excel left beside the houses) come as one message after
// the run, the whole list in its details; the tally itself is complete.
TEST_F(TallyWindowTest, FindingsOfTheRunAreShownWithTheWholeList) {
  const SampleSet samples = FindSamples();
  if (samples.program.empty()) GTEST_SKIP() << "no program files and sample houses";
  const QString folder = Scratch(QStringLiteral("houses"));
  ASSERT_NO_FATAL_FAILURE(CopyFolder(samples.houses, folder));
  const QString owner = folder + QStringLiteral("/~$house.xls");
  {
    QFile f(owner);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(165, ' '));
  }
  Module1::SetProgramFolder(samples.program);
  Start();
  Form1& f = Module1::ShowTallyWindow();
  File_Read& picker = Module1::ShowPickerWindow();
  picker.SetDirPath(folder);
  QTest::mouseClick(picker.File1->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  f.Command3->click();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, kStart);
  EXPECT_TRUE(messages[1].text.startsWith(QStringLiteral("集計は終わりましたが、確かめていただきたい点が 1 件あります。")))
      << messages[1].text.toStdString();
  EXPECT_TRUE(messages[1].text.contains(owner)) << messages[1].text.toStdString();
  EXPECT_TRUE(messages[1].detail.startsWith(owner + QStringLiteral(": Excel がブックを開いている間に作る所有者ファイルです。")))
      << messages[1].detail.toStdString();
  EXPECT_EQ(f.ProgressBar1->value(), 12);  // every house tallied, the owner file left out
}

TEST_F(TallyWindowTest, SaveRefusesTheTemplate) {
  const SampleSet samples = FindSamples();
  if (samples.program.empty()) GTEST_SKIP() << "no program files and sample houses";
  // A copy of the program folder: a fault must not reach the real template.
  const QString program = Scratch(QStringLiteral("program"));
  ASSERT_NO_FATAL_FAILURE(CopyFolder(samples.program, program));
  const QString tmpl = program + QStringLiteral("/NDarvik.xls");
  QFile before(tmpl);
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  const QByteArray bytes = before.readAll();
  Module1::SetProgramFolder(program.toStdString());
  Start();
  Form1& f = Module1::ShowTallyWindow();
  f.SetCommonDialog(std::make_unique<ScriptedDialog>(std::deque<std::string>{tmpl.toStdString()}));
  f.Command1->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].text.contains(QStringLiteral("入力ファイルは上書きできません"))) << messages[0].text.toStdString();
  QFile after(tmpl);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), bytes);
}

TEST_F(TallyWindowTest, AHouseThatCannotBeReadEndsTheRunWithItsMessage) {
  const SampleSet samples = FindSamples();
  if (samples.program.empty()) GTEST_SKIP() << "no program files and sample houses";
  Module1::SetProgramFolder(samples.program);
  Start();
  Form1& f = Module1::ShowTallyWindow();
  File_Read& picker = Module1::ShowPickerWindow();
  picker.SetDirPath(QString::fromStdString(samples.houses));
  QTest::mouseClick(picker.File1->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
  picker.Text1->setText(Scratch(QStringLiteral("typed-elsewhere")));  // the names are not there
  f.Command3->click();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].text, kStart);
  EXPECT_TRUE(messages[1].text.contains(Scratch(QStringLiteral("typed-elsewhere")))) << messages[1].text.toStdString();
  EXPECT_EQ(messages[1].title, QStringLiteral("Darvik"));
  EXPECT_EQ(f.ProgressBar1->value(), 0);  // found before the run: the bar has not moved
  EXPECT_TRUE(f.isVisible());
}

TEST_F(TallyWindowTest, SaveGoesThroughTheDialogAndReportsAFailure) {
  Start();
  Form1& f = Module1::ShowTallyWindow();
  const std::string good = Scratch(QStringLiteral("tally.xls")).toStdString();
  const std::string bad = Scratch(QStringLiteral("no-such-folder/tally.xls")).toStdString();
  auto dialog = std::make_unique<ScriptedDialog>(std::deque<std::string>{"", good, bad});
  ScriptedDialog* d = dialog.get();
  f.SetCommonDialog(std::move(dialog));

  f.Command1->click();  // cancelled: nothing written, nothing shown
  EXPECT_TRUE(messages.empty());
  f.ssave->trigger();   // the menu item does the same
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(QFileInfo(QString::fromStdString(good)).isFile());
  f.Command1->click();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, QStringLiteral("Darvik"));
  EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("上昇率集計表を保存できません。")));
  EXPECT_TRUE(messages[0].text.contains(QString::fromStdString(bad)));
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(bad)));
  EXPECT_EQ(d->filter, "Excelﾌｧｲﾙ (*.xls)|*.xls|Excelﾌｧｲﾙ (*.xlsx)|*.xlsx");
  EXPECT_EQ(d->presets, (std::vector<std::string>{"上昇率集計表xx", "上昇率集計表xx", "上昇率集計表xx"}));
}

TEST_F(TallyWindowTest, PrintSetsTheRangeAndReportsAFailure) {
  Start();
  Form1& f = Module1::ShowTallyWindow();
  const QString pdf = Scratch(QStringLiteral("tally.pdf"));
  f.SetPrinter(std::make_unique<PrinterPrintHandler>(pdf));
  f.print->trigger();
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(f.TallyView().print_range(), "A2:G106");
  EXPECT_GT(QFileInfo(pdf).size(), 0);

  f.SetPrinter(std::make_unique<PrinterPrintHandler>(Scratch(QStringLiteral("no-such-folder/tally.pdf"))));
  f.print->trigger();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, QStringLiteral("Darvik"));
  EXPECT_TRUE(messages[0].text.startsWith(QStringLiteral("上昇率集計表を印刷できません。")));
}

}  // namespace
}  // namespace darvik::ui::testing
