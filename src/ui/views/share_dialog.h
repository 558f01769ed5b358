#pragma once

#include "core/models/transfer.h"
#include "ui/views/card_dialog.h"

#include <QTimer>

#include <functional>
#include <memory>

class QLabel;

namespace quorvel {

namespace web {
class ShareServer;
}

// Shares the chosen files with phones and browsers on this network while it is open: a link
// with a token nobody can guess, its QR code, and the downloads as they end. Closing it, or
// the time limit, ends the share and kills the link.
class ShareDialog : public CardDialog
{
public:
    static constexpr std::chrono::minutes timeLimit{60};

    // downloaded: told of each download as it ends, with the name the file is shared under,
    // the bytes sent, whether every byte asked for left, and the browser's address.
    using Downloaded = std::function<void(const QString &name, qint64 bytes, bool whole, const QString &peer)>;

    ShareDialog(const QList<OutgoingFile> &files, Downloaded downloaded = {}, QWidget *parent = nullptr);
    ~ShareDialog() override;

    // The link shown; empty when no port could be had.
    QString link() const { return m_link; }
    QString downloadsText() const;

protected:
    void done(int result) override;

private:
    QWidget *makeCode() const;
    void noteDownload(bool whole);

    std::unique_ptr<web::ShareServer> m_server;
    QString m_link;
    QLabel *m_downloads = nullptr;
    int m_completed = 0;
    int m_broken = 0;
    QTimer m_limit;
};

} // namespace quorvel
