// The program's entry: a window by default, or the bare server with --headless.
#include "Headless.h"
#include "Options.h"

#include "Branding.h"

#include <QCoreApplication>
#include <cstring>
#include <memory>

#ifdef KESTRUNE_HAVE_UI
#include "WindowApp.h"
#endif

static bool wantsHeadless(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0)
            return true;
    }
    return false;
}

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("kestruneftp"));
    QCoreApplication::setOrganizationName(QStringLiteral("KestruneFTP"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(Branding::Version));

#ifdef KESTRUNE_HAVE_UI
    if (!wantsHeadless(argc, argv))
        return runWindow(argc, argv);
#endif
    QCoreApplication app(argc, argv);
    Options options = Options::parse(app.arguments());
    options.headless = true;
    return runHeadless(options);
}
