// The windows of the real programs as the desktop sees them: the WM_CLASS that the desktop
// entries' StartupWMClass names, and Velumo's icon, built in or from the icon theme.
#include "ProgramSupport.h"
#include "TestSupport.h"

#include <QImage>
#include <QRegularExpression>
#include <QTextStream>

namespace {

// The value of a key of the [Desktop Entry] group of a desktop entry file.
QString EntryValue(const QString &path, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QTextStream in(&file);
    bool group = false;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.startsWith(u'['))
            group = line == u"[Desktop Entry]";
        else if (group && line.section(u'=', 0, 0).trimmed() == key)
            return line.section(u'=', 1).trimmed();
    }
    return {};
}

// The pictures of a window's _NET_WM_ICON, by size, as ARGB32.
QMap<int, QImage> WindowIcons(const QString &window)
{
    // xprop cuts long properties short unless told how much to read; 256 px take 256 KiB.
    const QString text = Output(QStringLiteral("xprop"), {"-len", "16777216", "-id", window,
                                                          "-notype", "32c", "_NET_WM_ICON"});
    const qsizetype equals = text.indexOf(u'=');
    if (equals < 0)
        return {};
    std::vector<quint32> values;
    for (const QStringView number : QStringView(text).sliced(equals + 1).split(u','))
        values.push_back(number.trimmed().toUInt());
    QMap<int, QImage> icons;
    for (size_t at = 0; at + 2 <= values.size();) {
        const int width = int(values[at]), height = int(values[at + 1]);
        at += 2;
        if (width <= 0 || height <= 0 || at + size_t(width) * size_t(height) > values.size())
            return {}; // not a well-formed property
        QImage image(width, height, QImage::Format_ARGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, values[at++]);
        icons.insert(width, image);
    }
    return icons;
}

// Two pictures look the same: equal premultiplied, within the rounding of a round trip through
// a premultiplied pixmap.
bool SamePicture(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return false;
    const QImage left = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y), q = right.pixel(x, y);
            if (qAbs(qRed(p) - qRed(q)) > 2 || qAbs(qGreen(p) - qGreen(q)) > 2 ||
                qAbs(qBlue(p) - qBlue(q)) > 2 || qAbs(qAlpha(p) - qAlpha(q)) > 2)
                return false;
        }
    }
    return true;
}

// A window's icon holds pictures up to this size; the theme's larger ones are for launchers.
constexpr int LargestWindowIcon = 64;

QMap<int, QImage> UpToWindowIconSize(QMap<int, QImage> pictures)
{
    pictures.removeIf([](const auto &entry) { return entry.key() > LargestWindowIcon; });
    return pictures;
}

// The pictures of the icon that the build rendered, by size.
QMap<int, QImage> BuiltIcons()
{
    QMap<int, QImage> icons;
    const QDir folder(QStringLiteral(VELUMO_ICON_DIR));
    for (const QString &size : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QImage image(folder.filePath(size + QStringLiteral("/velumo.png")));
        if (!image.isNull())
            icons.insert(image.width(), image.convertToFormat(QImage::Format_ARGB32));
    }
    return icons;
}

// An icon theme's pictures that look like no other: a frame in a colour of the size's own.
QMap<int, QImage> ThemePictures()
{
    QMap<int, QImage> pictures;
    for (const int size : {16, 32, 128}) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(qRgba(200, 30, size * 4, 255));
        for (int i = 0; i < size; ++i) {
            image.setPixel(i, 0, qRgba(0, 0, 0, 255));
            image.setPixel(0, i, qRgba(255, 255, 255, 128));
        }
        pictures.insert(size, image);
    }
    return pictures;
}

} // namespace

class TestDesktopWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ProgramWorld> world;
    std::unique_ptr<QProcess> program;

    // The program's world, with data folders for the icon theme that hold nothing but what the
    // test puts there, and no desktop of the user's.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = world->environment();
        environment.insert("XDG_DATA_DIRS", world->filePath("share"));
        environment.remove("XDG_CURRENT_DESKTOP");
        return environment;
    }

    // An icon theme in the data folders, hicolor as Velumo's package fills it, with pictures of
    // its own for velumo; without an index when the index is elsewhere (as the pictures a user
    // puts in a hicolor folder of their own have theirs in the system's), or not read.
    void installTheme(const QMap<int, QImage> &pictures, bool withIndex)
    {
        const QString theme = world->filePath("share/icons/hicolor");
        QStringList folders;
        QString sections;
        for (auto it = pictures.cbegin(); it != pictures.cend(); ++it) {
            const QString folder = QStringLiteral("%1x%1/apps").arg(it.key());
            folders.append(folder);
            sections += QStringLiteral("\n[%1]\nSize=%2\nContext=Applications\nType=Fixed\n")
                            .arg(folder)
                            .arg(it.key());
            QVERIFY(QDir().mkpath(theme + u'/' + folder));
            QVERIFY(it.value().save(theme + u'/' + folder + QStringLiteral("/velumo.png")));
        }
        if (!withIndex)
            return;
        QFile index(theme + QStringLiteral("/index.theme"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write(
            ("[Icon Theme]\nName=Hicolor\nDirectories=" + folders.join(u',') + u'\n' + sections)
                .toUtf8());
    }

    // A message waiting in the user's private inbox, so that the messenger pops up its box.
    void dropMessage()
    {
        const QString data = world->path("XDG_DATA_HOME") + QStringLiteral("/Velumo");
        const QString inbox = data + QStringLiteral("/inbox");
        QVERIFY(QDir().mkpath(inbox));
        for (const QString &folder : {data, inbox})
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess drop;
        drop.start(QCoreApplication::applicationDirPath() + QStringLiteral("/inbox_drop"),
                   {inbox, "alice", "PC1", "bob", "hello"});
        QVERIFY(drop.waitForFinished(10000));
        QCOMPARE(drop.exitCode(), 0);
    }

private Q_SLOTS:
    void init()
    {
        world = std::make_unique<ProgramWorld>();
        QVERIFY(QDir().mkdir(world->filePath("share")));
    }

    void cleanup()
    {
        if (program && program->state() != QProcess::NotRunning) {
            program->terminate();
            if (!program->waitForFinished(10000)) {
                program->kill();
                program->waitForFinished();
            }
        }
        program.reset();
        world.reset();
    }

    void windowMatchesItsEntries_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<bool>("theme");
        // Whether the theme has its index: the window icon is looked up in the theme's folders
        // without it, which a look-up through the index (hicolor's names hundreds of folders)
        // would not find.
        QTest::addColumn<bool>("index");

        const QStringList velumo{"velumo.desktop"};
        const QStringList messenger{"velumo-messenger.desktop",
                                    "velumo-messenger-autostart.desktop"};
        QTest::newRow("velumo, built-in icon") << "velumo"
                                               << "^Velumo$" << velumo << false << false;
        QTest::newRow("velumo, theme's icon") << "velumo"
                                              << "^Velumo$" << velumo << true << true;
        QTest::newRow("velumo, theme's icon, no index") << "velumo"
                                                        << "^Velumo$" << velumo << true << false;
        QTest::newRow("messenger, built-in icon")
            << "velumo-messenger"
            << "^Velumo Messenger$" << messenger << false << false;
        QTest::newRow("messenger, theme's icon")
            << "velumo-messenger"
            << "^Velumo Messenger$" << messenger << true << true;
        QTest::newRow("messenger, theme's icon, no index")
            << "velumo-messenger"
            << "^Velumo Messenger$" << messenger << true << false;
    }

    void windowMatchesItsEntries()
    {
        QFETCH(QString, name);
        QFETCH(QString, title);
        QFETCH(QStringList, entries);
        QFETCH(bool, theme);
        QFETCH(bool, index);

        if (theme)
            installTheme(ThemePictures(), index);
        if (name == u"velumo-messenger")
            dropMessage();
        // The program runs by its own name, as the entries' Exec starts it.
        QVERIFY(world->install(QStringLiteral(VELUMO_BIN_DIR "/") + name));
        const QString path = world->programPath(name);
        program = std::make_unique<QProcess>();
        program->setProcessEnvironment(environment());
        program->setProcessChannelMode(QProcess::ForwardedChannels);
        program->start(path, {});
        QVERIFY(program->waitForStarted());
        const QString window = FindWindow(
            {"--onlyvisible", "--pid", QString::number(program->processId()), "--name", title});
        QVERIFY2(!window.isEmpty(), "the program's window did not appear");

        // WM_CLASS is "instance", "class": the class is what StartupWMClass names, the instance
        // the name the program was started by.
        const QString property = Output("xprop", {"-id", window, "WM_CLASS"});
        const QRegularExpressionMatch wmClass =
            QRegularExpression(QStringLiteral(R"re("([^"]*)", "([^"]*)")re")).match(property);
        QVERIFY2(wmClass.hasMatch(), qPrintable(property));
        for (const QString &entry : entries) {
            const QString file = QStringLiteral(VELUMO_SOURCE_DIR "/desktop/") + entry;
            const QString startupClass = EntryValue(file, "StartupWMClass");
            QVERIFY2(!startupClass.isEmpty(), qPrintable(entry + " has no StartupWMClass"));
            QCOMPARE(wmClass.captured(2), startupClass);
            const QString exec = EntryValue(file, "Exec").section(u' ', 0, 0);
            QCOMPARE(wmClass.captured(1), exec);
        }

        // The window's icon: the theme's pictures when it has some, else the sizes the build
        // rendered from the SVG; either up to the size window managers draw.
        const QMap<int, QImage> expected =
            UpToWindowIconSize(theme ? ThemePictures() : BuiltIcons());
        QVERIFY(!expected.isEmpty());
        QMap<int, QImage> icons;
        QTRY_VERIFY(!(icons = WindowIcons(window)).isEmpty());
        QCOMPARE(icons.keys(), expected.keys());
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QVERIFY2(SamePicture(icons.value(it.key()), it.value()),
                     qPrintable(QStringLiteral("the %1 px picture differs").arg(it.key())));
    }
};

QTEST_GUILESS_MAIN(TestDesktopWindow)
#include "tst_desktop_window.moc"
