/*
 * Stubs for network access: a well-formed URL gets a log notice, and the calls always return empty
 * data or false.
 */
#include "api/CyNet.h"

#include <QDebug>
#include <QUrl>

namespace cyt::net {

QByteArray download(const QString& url)
{
    if (QUrl(url, QUrl::StrictMode).isValid())
        qInfo() << "net::download is disabled in the python API";
    return QByteArray();
}

bool downloadAndSave(const QString& url, const QString& localPath)
{
    Q_UNUSED(localPath)
    return !download(url).isEmpty();
}

} // namespace cyt::net
