/*
 * Decides in two steps: a key in doubt ends the matter before the mode is looked at, and ask falls
 * through to the final false.
 */
#include "state/auto_accept.h"

namespace quorvel {

bool takenWithoutAsking(const IncomingTransferSession &request, AppSettings::AutoAccept mode)
{
    if (request.isKeyInDoubt())
        return false;
    switch (mode) {
    case AppSettings::AutoAccept::everyone:
        return true;
    case AppSettings::AutoAccept::trustedOnly:
        return request.trusted;
    case AppSettings::AutoAccept::ask:
        break;
    }
    return false;
}

} // namespace quorvel
