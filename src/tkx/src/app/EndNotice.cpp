/*
 * Turns what a quit may leave in force into one notice, or none: the state of the kill switch's
 * block picks the title, text and log line, and possible leftover DNS-leak protection is either
 * added to them or, with no block left, is the whole notice.
 */
#include "app/EndNotice.h"

#include <QCoreApplication>

std::optional<EndNotice> endNotice(const EndLeft& left) {
    if (left.nothing()) return std::nullopt;
    // Only title and text are translated, looked up under the context "TKXApplication"; a source
    // text changed here without its catalogue entry shows untranslated. The log line stays
    // English.
    const auto tr = [](const char* text) { return QCoreApplication::translate("TKXApplication", text); };
    EndNotice notice;
    switch (left.block) {
        case BlockLeft::Kept:
            notice.title = tr("Traffic still blocked");
            notice.text =
                tr("The VPN service kept the kill switch on, so your traffic stays blocked until "
                   "TalvexVPN starts again.");
            notice.log = "the VPN service refused to release the kill switch's block: it stays until the next start";
            break;
        case BlockLeft::May:
            notice.title = tr("Traffic may still be blocked");
            notice.text =
                tr("The VPN service did not confirm that the kill switch is off, so your traffic may stay "
                   "blocked until TalvexVPN starts again.");
            notice.log =
                "the VPN service did not confirm the last release of the kill switch's block, or an engage "
                "whose call failed may still land after it: the block may stay until the next start";
            break;
        case BlockLeft::Nothing:
            notice.title = tr("DNS-leak protection may still be on");
            notice.text =
                tr("The VPN service did not confirm that DNS-leak protection is off, so websites may not "
                   "open until TalvexVPN starts again.");
            notice.log =
                "the VPN service did not confirm that DNS-leak protection is off: it may stay until the "
                "next start";
            // Returns before the leak sentences below, which would repeat what this notice already
            // says.
            return notice;
    }
    // Reached only for Kept and May: the title stays about the block, and the leak just extends
    // text and log.
    if (left.leak) {
        notice.text += " " + tr("DNS-leak protection may stay on too.");
        notice.log += "; nor that DNS-leak protection is off: it may stay too";
    }
    return notice;
}
