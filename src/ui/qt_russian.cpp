/*
 * Tries two folders in turn for Qt's own Russian texts and installs the first translation that
 * loads.
 */
#include "ui/qt_russian.h"

#include "core/logging/app_log.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

using namespace Qt::StringLiterals;

namespace quorvel {

bool loadQtRussian(QApplication &app)
{
    const QStringList folders = {QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                 QApplication::applicationDirPath() + u"/translations"_s};
    for (const QString &folder : folders) {
        // Owned by the application because an installed translator has to stay alive for as long
        // as its texts are used; one that fails to load is deleted at once.
        auto *translator = new QTranslator(&app);
        if (translator->load(QLocale(QLocale::Russian, QLocale::Russia), u"qt"_s, u"_"_s, folder)) {
            QApplication::installTranslator(translator);
            return true;
        }
        delete translator;
    }
    Log(u"app"_s).warning(u"Переводы Qt не найдены — системные диалоги будут по-английски"_s);
    return false;
}

} // namespace quorvel
