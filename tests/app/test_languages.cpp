// The notifier in the user's language on a real X display: the menu, the sheet's pages and a
// failure in German; the Japanese socket error in a message box and translated count texts in
// the count popup, drawn with real glyphs (never the "tofu" box of a missing one).
#include "app/CountPopup.h"
#include "sheet/MessageBox.h"
#include "app/PopupMenu.h"
#include "app/QtTranslations.h"
#include "core/Translate.h"
#include "mail/MailCheck.h"
#include "tests/app/ViewFixture.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QGlyphRun>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <QTranslator>

#include <clocale>

using namespace TestSupport;

namespace {

// A character that no font has: what a font draws for it is its box for missing glyphs.
constexpr char32_t kMissing = 0x0378;

// What the X server shows of `window`, wherever the window manager put it.
QImage GrabWindow(QWidget& window)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(window.winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The smallest rectangle holding every pixel where `a` and `b` differ; empty when none does
// (or when their sizes differ).
QRect Changed(const QImage& a, const QImage& b)
{
    QRect changed;
    if (a.size() != b.size())
        return changed;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y))
                changed |= QRect(x, y, 1, 1);
    return changed;
}

bool Contains(const QImage& haystack, const QImage& needle)
{
    for (int y = 0; y + needle.height() <= haystack.height(); ++y) {
        for (int x = 0; x + needle.width() <= haystack.width(); ++x) {
            bool same = true;
            for (int j = 0; same && j < needle.height(); ++j)
                for (int i = 0; same && i < needle.width(); ++i)
                    same = haystack.pixel(x + i, y + j) == needle.pixel(i, j);
            if (same)
                return true;
        }
    }
    return false;
}

// The characters of `text` that the label's font and its fallbacks have no glyph for.
QString MissingGlyphs(const QLabel& label, const QString& text)
{
    QTextLayout layout(text, label.font());
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QString missing;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 glyph : run.glyphIndexes())
            if (glyph == 0)
                missing += QStringLiteral("[glyph 0 in %1]").arg(run.rawFont().familyName());
    return missing;
}

// Shows `text` in `label` and returns what the screen shows of the label's window, once the
// screen shows what the label painted (on a loaded machine that can take a while).
QImage ShowAndGrab(QLabel& label, const QString& text)
{
    label.setText(text);
    label.repaint();
    QImage shown;
    for (int n = 0; n < 100; ++n) {
        QTest::qWait(50);
        const QImage painted = label.grab().toImage().convertToFormat(QImage::Format_RGB32);
        shown = GrabWindow(*label.window());
        if (Contains(shown, painted))
            break;
    }
    return shown;
}

// Whether `label` draws `text` with real glyphs: none is missing from its fonts, the screen
// shows ink across the text's width, and nowhere the box the font draws for a missing glyph
// (taken from the same label on the same screen, and found there when the text holds a
// missing character; the count popup's font draws nothing at all for one).
QString CheckDrawn(QLabel& label, const QString& text)
{
    const QString missing = QString::fromUcs4(&kMissing, 1);
    const QImage blank = ShowAndGrab(label, QString());
    const QImage shown = ShowAndGrab(label, text);
    // Every character leaves ink: a letter drawn as nothing would leave the line short.
    const QRect ink = Changed(blank, shown);
    const int nAdvance = label.fontMetrics().horizontalAdvance(text);
    if (ink.width() < nAdvance * 8 / 10)
        return QStringLiteral("%1 pixels of ink for a text %2 pixels wide")
            .arg(ink.width())
            .arg(nAdvance);
    // Where the font draws a box for a missing glyph, that box is nowhere in the text.
    const QImage withMissing = ShowAndGrab(label, missing);
    if (const QRect box = Changed(blank, withMissing); !box.isEmpty()) {
        const QImage tofu = withMissing.copy(box);
        if (!Contains(ShowAndGrab(label, text.left(2) + missing), tofu))
            return QStringLiteral("the box of a missing glyph is not found where it is drawn");
        if (Contains(shown, tofu))
            return QStringLiteral("a missing glyph's box is drawn");
    }
    return MissingGlyphs(label, text);
}

} // namespace

class TestLanguages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void GermanMenuSheetAndFailure();
    void SheetButtonsInTheLanguage_data();
    void SheetButtonsInTheLanguage();
    void JapaneseSocketErrorDrawn();
    void CountTextsDrawnInThePopup_data();
    void CountTextsDrawnInThePopup();

private:
    static bool UseLanguage(const char* locale) { return std::setlocale(LC_MESSAGES, locale); }
    // Takes back the Qt translations an earlier case installed.
    static void RemoveQtTranslations()
    {
        qDeleteAll(
            QCoreApplication::instance()->findChildren<QTranslator*>(Qt::FindDirectChildrenOnly));
    }
};

void TestLanguages::initTestCase()
{
    if (!qEnvironmentVariableIsSet("PELMORA_TEST_DESKTOP"))
        QSKIP("needs the desktop of tests/with-desktop");
    BindTranslations(PELMORA_LOCALE_BUILD);
}

void TestLanguages::cleanupTestCase()
{
    RemoveQtTranslations();
    (void)UseLanguage("C");
}

void TestLanguages::GermanMenuSheetAndFailure()
{
    QVERIFY2(UseLanguage("de_DE.UTF-8"), "the test locales are missing (LOCPATH)");
    const std::unique_ptr<QMenu> menu = LoadMailMenu(nullptr);
    QStringList items;
    for (QAction* pAction : menu->actions())
        items << (pAction->isSeparator() ? QStringLiteral("-") : pAction->text());
    QCOMPARE(items, QStringList({"Abrufen", "Einstellungen...", "-", "Postfach hinzufügen...", "-",
                                 "Beenden"}));

    // Qt's own texts (the sheet's buttons) follow the same language.
    InstallQtTranslations(*QCoreApplication::instance());
    CViewFixture fixture("[POP3]\npop3 server=mail.invalid\n");
    QStringList pages;
    QString title;
    QString cancel;
    RunSheet(fixture.View(), [&](CSettingSheet& sheet) {
        title = sheet.windowTitle();
        cancel = sheet.CancelButton()->text();
        const QTabBar* pTabs = sheet.findChild<QTabBar*>();
        for (int n = 0; pTabs && n < pTabs->count(); ++n)
            pages << pTabs->tabText(n);
    });
    QCOMPARE(title, QStringLiteral("Einstellungen"));
    QCOMPARE(cancel.remove(u'&'), QStringLiteral("Abbrechen"));
    QCOMPARE(pages, QStringList({"Aussehen", "POP3", "Sonstiges", "Info"}));

    CSettings settings;
    const CQueryResult result = QueryServer(settings, 0);
    QCOMPARE(result.m_outcome, QueryOutcome::Failed);
    QCOMPARE(result.m_strMessage, QByteArray("Der Name des POP3-Servers ist falsch."));
    QCOMPARE(CountText(1), QByteArray("1 Nachricht"));
}

// The sheet's standard buttons in the desktop's words: from Qt's translations, or from
// Pelmora's catalogue where Qt has none for the language (Swedish).
void TestLanguages::SheetButtonsInTheLanguage_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QStringList>("expected"); // OK, Cancel, Apply
    QTest::newRow("Swedish, not in Qt's translations")
        << QByteArray("sv_SE.UTF-8") << QStringList({"OK", "Avbryt", "Verkställ"});
    QTest::newRow("Russian") << QByteArray("ru_RU.UTF-8")
                             << QStringList({"OK", "Отмена", "Применить"});
    QTest::newRow("Korean") << QByteArray("ko_KR.UTF-8") << QStringList({"확인", "취소", "적용"});
    QTest::newRow("Turkish") << QByteArray("tr_TR.UTF-8")
                             << QStringList({"Tamam", "İptal", "Uygula"});
    QTest::newRow("Traditional Chinese")
        << QByteArray("zh_TW.UTF-8") << QStringList({"確定", "取消", "套用"});
    QTest::newRow("Japanese keeps Qt's source texts")
        << QByteArray("ja_JP.UTF-8") << QStringList({"OK", "Cancel", "Apply"});
}

void TestLanguages::SheetButtonsInTheLanguage()
{
    QFETCH(QByteArray, locale);
    QFETCH(QStringList, expected);
    QVERIFY2(UseLanguage(locale.constData()), "the test locales are missing (LOCPATH)");
    RemoveQtTranslations();
    InstallQtTranslations(*QCoreApplication::instance());
    CViewFixture fixture("[POP3]\npop3 server=mail.invalid\n");
    QStringList buttons;
    RunSheet(fixture.View(), [&](CSettingSheet& sheet) {
        for (const QPushButton* pButton :
             {sheet.OkButton(), sheet.CancelButton(), sheet.ApplyButton()})
            buttons << pButton->text().remove(u'&');
    });
    QCOMPARE(buttons, expected);
}

void TestLanguages::JapaneseSocketErrorDrawn()
{
    QVERIFY(UseLanguage("ja_JP.UTF-8"));
    const QByteArray text = Tr("無題のﾌｧｲﾙ へのｱｸｾｽ中に不明なｴﾗｰが発生しました。");
    QCOMPARE(text, QByteArray("無題のﾌｧｲﾙ へのｱｸｾｽ中に不明なｴﾗｰが発生しました。"));
    QString verdict = QStringLiteral("the message box never opened");
    QTimer::singleShot(0, [&] {
        auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!pBox)
            return;
        QVERIFY(QTest::qWaitForWindowExposed(pBox));
        QLabel* pText = nullptr;
        for (QLabel* pLabel : pBox->findChildren<QLabel*>())
            if (pLabel->text() == QString::fromUtf8(text))
                pText = pLabel;
        if (pText)
            pText->setMinimumSize(pText->size()); // keeps its place while the test changes it
        verdict = pText ? CheckDrawn(*pText, QString::fromUtf8(text))
                        : QStringLiteral("no label shows the text");
        CloseOpenMessageBoxes();
    });
    ShowMessageBox(nullptr, text, MessageIcon::Stop);
    QVERIFY2(verdict.isEmpty(), qPrintable(verdict));
}

void TestLanguages::CountTextsDrawnInThePopup_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");
    QTest::newRow("German, wider than the popup") << QByteArray("de_DE.UTF-8") << 999
                                                 << QStringLiteral("999 Nachrichten");
    QTest::newRow("Chinese") << QByteArray("zh_CN.UTF-8") << 3 << QStringLiteral("3 封邮件");
    // One row per language added since: its catalogue is found and the count takes the
    // language's plural form.
    const auto row = [](const char* name, const char* locale, int count, const char* expected) {
        QTest::newRow(name) << QByteArray(locale) << count << QString::fromUtf8(expected);
    };
    row("Italian", "it_IT.UTF-8", 1, "1 messaggio");
    row("Brazilian Portuguese, 0 is singular", "pt_BR.UTF-8", 0, "0 mensagem");
    row("Russian, few", "ru_RU.UTF-8", 3, "3 сообщения");
    row("Ukrainian, many", "uk_UA.UTF-8", 11, "11 повідомлень");
    row("Polish, many", "pl_PL.UTF-8", 5, "5 wiadomości");
    row("Czech, few", "cs_CZ.UTF-8", 4, "4 zprávy");
    row("Dutch", "nl_NL.UTF-8", 2, "2 berichten");
    row("Swedish", "sv_SE.UTF-8", 2, "2 meddelanden");
    row("Danish", "da_DK.UTF-8", 1, "1 besked");
    row("Finnish", "fi_FI.UTF-8", 3, "3 viestiä");
    row("Hungarian, no plural after a number", "hu_HU.UTF-8", 3, "3 üzenet");
    row("Turkish, no plural after a number", "tr_TR.UTF-8", 7, "7 ileti");
    row("Korean", "ko_KR.UTF-8", 3, "메시지 3개");
    row("Traditional Chinese", "zh_TW.UTF-8", 3, "3 封郵件");
    QTest::newRow("C") << QByteArray("C") << 999 << QStringLiteral("999 messages");
}

void TestLanguages::CountTextsDrawnInThePopup()
{
    QFETCH(QByteArray, locale);
    QFETCH(int, count);
    QFETCH(QString, expected);
    QVERIFY(UseLanguage(locale.constData()));
    CCountPopup popup;
    popup.m_strText = QString::fromStdString(CountText(count));
    QCOMPARE(popup.m_strText, expected);
    popup.UpdateData(false);
    const int width = popup.WidthFor(popup.m_strText, 70);
    if (locale == "C")
        QCOMPARE(width, 70); // the source texts keep the popup's size
    popup.setGeometry(100, 100, width, 17);
    popup.show();
    QVERIFY(QTest::qWaitForWindowExposed(&popup));
    auto* pText = popup.findChild<QLabel*>();
    QVERIFY(pText);
    // The whole text fits inside the frame.
    QVERIFY2(pText->fontMetrics().horizontalAdvance(expected) <= pText->contentsRect().width(),
             qPrintable(QString::number(width)));
    const QString verdict = CheckDrawn(*pText, expected);
    QVERIFY2(verdict.isEmpty(), qPrintable(verdict));
}

QTEST_MAIN(TestLanguages)
#include "test_languages.moc"
