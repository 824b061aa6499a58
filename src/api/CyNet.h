#pragma once

#include <QByteArray>
#include <QString>

namespace cyt::net {

// Downloads are switched off in this library: a script hands in local files. Both report failure.
QByteArray download(const QString& url);
bool downloadAndSave(const QString& url, const QString& localPath);

} // namespace cyt::net
