// Start-up, placement memory and the main window's commands.
#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QHeaderView>
#include <QTreeView>
#include <QScreen>
#include <QGuiApplication>
#include <functional>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <deque>

#include "gui_test_support.h"
#include "ui/file_read.h"
#include "ui/form1.h"
#include "ui/frm_document.h"
#include "ui/frm_main.h"
#include "ui/help_window.h"
#include "ui/module1.h"
#include "ui/twips.h"

namespace darvik::ui::testing {
namespace {

class MainWindowTest : public GuiTest {
 protected:
  frmMain& Start() {
    Module1::Main();
    return *Module1::MainWindow();
  }
};

TEST_F(MainWindowTest, FirstRunOpensAtDefaultsWithOneInstructionsDocument) {
  frmMain& m = Start();
  EXPECT_EQ(m.windowTitle(), QStringLiteral("上昇率"));
  EXPECT_EQ(m.frameGeometry(), TwRect(1000, 1000, 6500, 6500));
  EXPECT_FALSE(m.isMinimized() || m.isMaximized());

  const auto subs = m.mdiArea->subWindowList();
  ASSERT_EQ(subs.size(), 1);
  EXPECT_EQ(subs[0]->windowTitle(), QStringLiteral("Document 1"));
  auto* doc = qobject_cast<frmDocument*>(subs[0]->widget());
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->txtText->toPlainText(),
            QStringLiteral("家屋の種類を設定します。\n計算する旧基準のモデル家屋を一覧で選択します。\n"
                           "最後に上昇率を計算し、集計表を保存します。\n新旧明細表に一部互換性がないので注意して下さい。\n"));
  EXPECT_EQ(doc->txtText->geometry(), QRect(Tw(100), Tw(100), doc->width() - 2 * Tw(100), doc->height() - 2 * Tw(100)));

  EXPECT_EQ(Module1::HelpFile(), Module1::InProgramFolder(QStringLiteral("rurede.hlp")));
  EXPECT_EQ(m.Panel(1)->text(), QStringLiteral("ｽﾃｰﾀｽ"));
  EXPECT_EQ(m.Panel(2)->text(), QString());
  EXPECT_FALSE(m.Panel(3)->text().isEmpty());
  EXPECT_FALSE(m.Panel(4)->text().contains(QRegularExpression(QStringLiteral("\\d+:\\d+:\\d+"))));
  EXPECT_TRUE(m.mnuViewToolbar->isChecked() && m.mnuViewStatusBar->isChecked());
}

TEST_F(MainWindowTest, DocumentKeepsItsMarginAndItsTextBoxWhenTooSmall) {
  QWidget host;  // as in the MDI area: a child, laid out as it is resized
  host.resize(Tw(4000), Tw(3000));
  frmDocument doc(&host);
  host.show();
  doc.resize(Tw(3000), Tw(2000));
  EXPECT_EQ(doc.txtText->geometry(), QRect(Tw(100), Tw(100), Tw(3000) - 2 * Tw(100), Tw(2000) - 2 * Tw(100)));
  const QRect kept = doc.txtText->geometry();
  for (const QSize small : {QSize(Tw(150), Tw(2000)), QSize(Tw(3000), Tw(150)), QSize(0, 0)}) {
    doc.resize(small);
    EXPECT_EQ(doc.txtText->geometry(), kept);
  }
}

TEST_F(MainWindowTest, ToolbarHasTheThreeKeyedButtonsBetweenSeparators) {
  frmMain& m = Start();
  QStringList layout;
  for (QAction* a : m.tbToolBar->actions())
    layout << (a->isSeparator() ? QStringLiteral("|") : a->data().toString() + QLatin1Char('=') + a->toolTip());
  EXPECT_EQ(layout, (QStringList{"|", "|", "itiran=旧基準対象ファイル選択！", "darvik=上昇率集計表作成！", "|", "|",
                                 "owari=システム終了！"}));
  for (const char* key : {"itiran", "darvik", "owari"})
    EXPECT_FALSE(m.tbToolBar->findChild<QAction*>(QString::fromLatin1(key))->icon().isNull()) << key;
}

TEST_F(MainWindowTest, StoredPlacementIsRestoredAndUnreadableValuesGiveTheirDefault) {
  StorePlacement("MainLeft", QStringLiteral("1500"));
  StorePlacement("MainTop", QStringLiteral("abc"));
  StorePlacement("MainWidth", QStringLiteral("9000"));
  StorePlacement("MainHeight", QString());
  frmMain& m = Start();
  EXPECT_EQ(m.frameGeometry(), TwRect(1500, 1000, 9000, 6500));
}

TEST_F(MainWindowTest, StoredPlacementBeyondAnyScreenGivesTheDefault) {
  // Far past the int range, past Qt's coordinates, a size past them, a negative size.
  StorePlacement("MainLeft", QStringLiteral("-1e12"));
  StorePlacement("MainTop", QStringLiteral("600000"));
  StorePlacement("MainWidth", QStringLiteral("1e300"));
  StorePlacement("MainHeight", QStringLiteral("-6500"));
  frmMain& m = Start();
  EXPECT_EQ(m.frameGeometry(), TwRect(1000, 1000, 6500, 6500));
}

TEST_F(MainWindowTest, ExitMenuStoresPlacementAndEndsTheProgram) {
  frmMain& m = Start();
  m.move(150, 120);
  m.resize(480, 360);
  const QRect frame = m.frameGeometry();  // outer bounds: the frame included
  m.mnuFileExit->trigger();
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(m.isVisible());
  EXPECT_EQ(StoredPlacement("MainLeft"), QString::number(qRound(PxToTwips(frame.x()))));
  EXPECT_EQ(StoredPlacement("MainTop"), QString::number(qRound(PxToTwips(frame.y()))));
  EXPECT_EQ(StoredPlacement("MainWidth"), QString::number(qRound(PxToTwips(frame.width()))));
  EXPECT_EQ(StoredPlacement("MainHeight"), QString::number(qRound(PxToTwips(frame.height()))));

  // The next run opens where the last one was closed.
  Module1::Shutdown();
  EXPECT_EQ(Start().frameGeometry(), frame);
}

TEST_F(MainWindowTest, ToolbarExitEndsWithoutStoringPlacement) {
  StorePlacement("MainLeft", QStringLiteral("1200"));
  frmMain& m = Start();
  m.move(300, 200);
  m.tbToolBar->findChild<QAction*>(QStringLiteral("owari"))->trigger();
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(m.isVisible());  // no closing step ran
  EXPECT_EQ(StoredPlacement("MainLeft"), QStringLiteral("1200"));
  EXPECT_EQ(StoredPlacement("MainTop"), QStringLiteral("<missing>"));
}

TEST_F(MainWindowTest, ClosingMinimisedStoresNothingAndMaximisedStoresItsBounds) {
  frmMain& m = Start();
  m.showMinimized();
  m.close();
  EXPECT_EQ(StoredPlacement("MainLeft"), QStringLiteral("<missing>"));

  Module1::Shutdown();
  frmMain& again = Start();
  again.showMaximized();
  Settle();
  const QRect bounds = again.frameGeometry();
  again.close();
  EXPECT_EQ(StoredPlacement("MainWidth"), QString::number(qRound(PxToTwips(bounds.width()))));
  EXPECT_EQ(StoredPlacement("MainHeight"), QString::number(qRound(PxToTwips(bounds.height()))));
  // It opens in the normal state with those bounds.
  Module1::Shutdown();
  frmMain& third = Start();
  EXPECT_FALSE(third.isMaximized());
  EXPECT_EQ(third.frameGeometry().size(), bounds.size());
}

TEST_F(MainWindowTest, StructureTypesSetTheCodeAndThePanelText) {
  frmMain& m = Start();
  const struct {
    QAction* item;
    const char* code;
    const char* status;
  } cases[] = {{m.moku, "moku", "木造"}, {m.mpule, "mpule", "木質"}, {m.kpule, "kpule", "軽鉄"},
               {m.Fpule, "Fpule", "鉄骨"}};
  for (const auto& c : cases) {
    Module1::State().NewStandardPath = "/picked/table.xls";
    c.item->trigger();
    EXPECT_EQ(Module1::State().StructureType, c.code);
    EXPECT_EQ(m.Panel(2)->text(), QString::fromUtf8(c.status));
    EXPECT_EQ(Module1::State().NewStandardPath, "/picked/table.xls");
  }
  EXPECT_EQ(m.Fpule->text(), QStringLiteral("鉄筋"));
}

TEST_F(MainWindowTest, NewStandardChooserPicksAndCancelKeepsTheType) {
  frmMain& m = Start();
  auto dialog = std::make_unique<ScriptedDialog>(std::deque<std::string>{"/tables/H15.xls", ""});
  ScriptedDialog* d = dialog.get();
  m.SetCommonDialog(std::move(dialog));
  m.moku->trigger();

  m.mnuOldOpen->trigger();
  EXPECT_EQ(d->filter, "新基準のﾌｧｲﾙ (*.xls;*.xlsx)|*.xls;*.xlsx");
  EXPECT_EQ(Module1::State().StructureType, "sitei");
  EXPECT_EQ(Module1::State().NewStandardPath, "/tables/H15.xls");
  EXPECT_EQ(m.Panel(2)->text(), QStringLiteral("木造"));  // the status bar is not touched

  m.mnuOldOpen->trigger();  // cancelled
  EXPECT_EQ(Module1::State().StructureType, "sitei");
  EXPECT_EQ(Module1::State().NewStandardPath, "");
}

TEST_F(MainWindowTest, RealOpenDialogFiltersXlsRemembersThePickAndCancels) {
  frmMain& m = Start();
  Module1::State().StructureType = "kpule";
  const QString picked = Scratch(QStringLiteral("H15.xls"));
  QStringList filters;
  OnNextModal([&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    if (!dialog) return w->close(), void(ADD_FAILURE() << "no file dialog");
    filters = dialog->nameFilters();
    // Typed into the name box, as a user does; the dialog's folder view may still be loading.
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name) return dialog->reject(), void(ADD_FAILURE() << "no name box");
    name->setText(picked);
    static_cast<QDialog*>(dialog)->accept();
    if (dialog->isVisible()) dialog->reject();  // never leave the test waiting
  });
  m.mnuOldOpen->trigger();
  EXPECT_EQ(filters, QStringList{QStringLiteral("新基準のﾌｧｲﾙ (*.xls *.xlsx)")});
  EXPECT_EQ(Module1::State().StructureType, "sitei");
  EXPECT_EQ(QString::fromStdString(Module1::State().NewStandardPath), QDir::toNativeSeparators(picked));

  QString preset;
  OnNextModal([&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    if (!dialog) return w->close(), void(ADD_FAILURE() << "no file dialog");
    preset = dialog->selectedFiles().value(0);
    dialog->reject();
  });
  m.mnuOldOpen->trigger();
  EXPECT_EQ(preset, picked);  // the second opening starts from the previous pick
  EXPECT_EQ(Module1::State().StructureType, "sitei");
  EXPECT_EQ(Module1::State().NewStandardPath, "");
}

TEST_F(MainWindowTest, ViewSwitchesFlipBarAndCheckMarkTogether) {
  frmMain& m = Start();
  const struct {
    QAction* item;
    QWidget* bar;
  } cases[] = {{m.mnuViewToolbar, m.tbToolBar}, {m.mnuViewStatusBar, m.sbStatusBar}};
  for (const auto& c : cases) {
    c.item->trigger();
    EXPECT_TRUE(c.bar->isHidden());
    EXPECT_FALSE(c.item->isChecked());
    c.item->trigger();
    EXPECT_FALSE(c.bar->isHidden());
    EXPECT_TRUE(c.item->isChecked());
  }
}

TEST_F(MainWindowTest, PickerOpensFromMenuShortcutBarItemAndToolbarAsOneWindow) {
  frmMain& m = Start();
  m.mnuFileSaveAs->trigger();  // no command
  EXPECT_EQ(Module1::PickerWindow(), nullptr);
  EXPECT_TRUE(messages.empty());

  QApplication::setActiveWindow(&m);
  QTest::keyClick(&m, Qt::Key_O, Qt::ControlModifier);
  File_Read* picker = Module1::PickerWindow();
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(picker->isVisible());
  EXPECT_EQ(picker->parentWidget(), nullptr);

  picker->Command1->click();
  EXPECT_FALSE(picker->isVisible());
  m.ichi->trigger();
  EXPECT_EQ(Module1::PickerWindow(), picker);
  EXPECT_TRUE(picker->isVisible());
  picker->hide();
  m.tbToolBar->findChild<QAction*>(QStringLiteral("itiran"))->trigger();
  EXPECT_EQ(Module1::PickerWindow(), picker);
  EXPECT_TRUE(picker->isVisible());
  m.mnuFileOpen->trigger();
  EXPECT_EQ(Module1::PickerWindow(), picker);
}

TEST_F(MainWindowTest, EveryShowCommandBringsAMinimisedWindowBack) {
  frmMain& m = Start();
  QAction* itiran = m.tbToolBar->findChild<QAction*>(QStringLiteral("itiran"));
  QAction* darvik = m.tbToolBar->findChild<QAction*>(QStringLiteral("darvik"));
  const struct {
    const char* name;
    std::function<QWidget*()> window;
    std::function<void()> command;
  } cases[] = {
      {"集計", [] { return Module1::TallyWindow(); }, [&] { m.syuu->trigger(); }},
      {"toolbar darvik", [] { return Module1::TallyWindow(); }, [&] { darvik->trigger(); }},
      {"一覧", [] { return Module1::PickerWindow(); }, [&] { m.ichi->trigger(); }},
      {"mnuFileOpen", [] { return Module1::PickerWindow(); }, [&] { m.mnuFileOpen->trigger(); }},
      {"toolbar itiran", [] { return Module1::PickerWindow(); }, [&] { itiran->trigger(); }},
      {"Ctrl+O",
       [] { return Module1::PickerWindow(); },
       [&] {
         QApplication::setActiveWindow(&m);
         QTest::keyClick(&m, Qt::Key_O, Qt::ControlModifier);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.command();  // loads and shows
    QWidget* w = c.window();
    ASSERT_NE(w, nullptr);
    w->showMinimized();
    ASSERT_TRUE(w->isMinimized());
    c.command();
    EXPECT_EQ(c.window(), w);
    EXPECT_FALSE(w->isMinimized());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(w, 2000));
  }
}

TEST_F(MainWindowTest, QtsOwnDialogsAndMenusSpeakJapaneseWhateverTheLocale) {
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  frmMain& m = Start();
  ASSERT_TRUE(Module1::InstallTranslations()) << "qtbase_ja.qm is missing (Debian: qt6-translations-l10n)";
  // The file dialog's labels and buttons, the overwrite question, a text box's context menu.
  const QString look_in_ja = QCoreApplication::translate("QFileDialog", "Look in:");
  EXPECT_NE(look_in_ja, QStringLiteral("Look in:"));
  EXPECT_NE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
  EXPECT_NE(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Copy"));

  // The real save dialog asks before it replaces a file; the answer offered first is No.
  const QString existing = Scratch(QStringLiteral("既存.xls"));
  QFile(existing).open(QIODevice::WriteOnly);
  QString look_in, question;
  bool default_is_no = false;
  OnNextModal([&](QWidget* w) {
    auto* dialog = qobject_cast<QFileDialog*>(w);
    if (!dialog) return w->close(), void(ADD_FAILURE() << "no file dialog");
    if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"))) look_in = label->text();
    // Size, type and date get the room their texts need.
    if (auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
      QCoreApplication::processEvents();
      EXPECT_GT(dialog->width(), 800);
      EXPECT_EQ(tree->header()->sectionResizeMode(0), QHeaderView::Stretch);
      for (int column = 1; column < tree->header()->count(); ++column)
        EXPECT_EQ(tree->header()->sectionResizeMode(column), QHeaderView::ResizeToContents) << column;
    } else {
      ADD_FAILURE() << "no detail view";
    }
    OnNextModal([&, dialog](QWidget* q) {
      if (auto* box = qobject_cast<QMessageBox*>(q)) {
        question = box->text();
        default_is_no = box->defaultButton() == box->button(QMessageBox::No);
        box->button(QMessageBox::No)->click();
      } else {
        q->close();
      }
      dialog->reject();
    });
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name) return dialog->reject(), void(ADD_FAILURE() << "no name box");
    name->setText(existing);
    static_cast<QDialog*>(dialog)->accept();
  });
  QtFileDialog save(&m);
  save.SetCancelError(true);
  save.SetFilter("Excelﾌｧｲﾙ (*.xls)|*.xls");
  EXPECT_EQ(save.ShowSave(), engine::kDialogCancelError);
  QLocale::setDefault(saved);
  EXPECT_EQ(look_in, look_in_ja);
  EXPECT_TRUE(question.contains(QStringLiteral("既存.xls"))) << question.toStdString();
  EXPECT_FALSE(question.contains(QStringLiteral("already exists"))) << question.toStdString();
  EXPECT_TRUE(default_is_no);
}

TEST_F(MainWindowTest, DateReadsYearMonthDayWhateverTheLocale) {
  const QLocale saved;
  for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German),
                                QLocale(QLocale::Japanese, QLocale::Japan)}) {
    SCOPED_TRACE(locale.name().toStdString());
    QLocale::setDefault(locale);
    frmMain m;
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd"));
    const QString shown = m.Panel(3)->text();
    // The clock may pass midnight between the two readings.
    EXPECT_TRUE(shown == today || shown == QDate::currentDate().addDays(-1).toString(QStringLiteral("yyyy/MM/dd")))
        << shown.toStdString();
    EXPECT_LE(m.Panel(3)->fontMetrics().horizontalAdvance(shown), m.Panel(3)->contentsRect().width());
    EXPECT_TRUE(m.Panel(4)->text().contains(QRegularExpression(QStringLiteral("^\\d{1,2}:\\d{2}$"))))
        << m.Panel(4)->text().toStdString();
  }
  QLocale::setDefault(saved);
}

TEST_F(MainWindowTest, APlacementOffTheScreensComesBackOntoTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char *left, *top, *width, *height;
  } cases[] = {
      {"60000", "1000", "6500", "6500"},     // far to the right
      {"-90000", "-90000", "6500", "6500"},  // above and to the left
      {"1000", "40000", "6500", "6500"},     // below
      {"0", "0", "200000", "200000"},        // larger than the screen
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left + std::string(",") + c.top + "," + c.width + "," + c.height);
    StorePlacement("MainLeft", QString::fromLatin1(c.left));
    StorePlacement("MainTop", QString::fromLatin1(c.top));
    StorePlacement("MainWidth", QString::fromLatin1(c.width));
    StorePlacement("MainHeight", QString::fromLatin1(c.height));
    frmMain m;
    EXPECT_TRUE(screen.contains(m.frameGeometry())) << m.frameGeometry().x() << "," << m.frameGeometry().y() << " "
                                                    << m.frameGeometry().width() << "x" << m.frameGeometry().height();
  }
  // One that is on the screen stays where it was stored.
  StorePlacement("MainLeft", QStringLiteral("1500"));
  StorePlacement("MainTop", QStringLiteral("1200"));
  StorePlacement("MainWidth", QStringLiteral("6500"));
  StorePlacement("MainHeight", QStringLiteral("6000"));
  frmMain m;
  EXPECT_EQ(m.frameGeometry(), TwRect(1500, 1200, 6500, 6000));
}

TEST_F(MainWindowTest, ProgramEndsOnceNoWindowIsShown) {
  frmMain& m = Start();
  Form1& tally = Module1::ShowTallyWindow();
  File_Read& picker = Module1::ShowPickerWindow();
  picker.Command1->click();  // hidden, still loaded
  Settle();
  EXPECT_EQ(ends, 0);

  m.close();  // the tally window is still shown: the program goes on
  Settle();
  EXPECT_EQ(ends, 0);
  EXPECT_EQ(StoredPlacement("MainLeft"), QString::number(qRound(PxToTwips(Tw(1000)))));

  m.mnuHelpContents->trigger();  // the help window counts as a shown window too
  tally.Command2->click();
  Settle();
  EXPECT_EQ(ends, 0);
  Module1::Help().close();  // now nothing is shown, though the tally and picker are loaded
  Settle();
  EXPECT_EQ(ends, 1);
}

}  // namespace
}  // namespace darvik::ui::testing
