// The support page's view as the chat presenter drives it; always called on the GUI thread.
#pragma once

#include "RequestFailure.h"
#include "models/Message.h"

#include <optional>
#include <string>
#include <vector>

class IChatView {
 public:
    virtual ~IChatView() = default;
    virtual void setMessages(std::vector<Message> messages) = 0;
    virtual void showBusyIndicator() = 0;
    virtual void hideBusyIndicator() = 0;
    virtual void setBackgroundText(std::string text) = 0;
    virtual void setPopupText(std::string text) = 0;
    // A message on its way: the page shows `text` at the end of the conversation, as being sent,
    // until what became of it is known; empty: none.
    virtual void setPendingMessage(std::string text) = 0;
    // What is known of a message whose send failed: the service does not have it, or that could
    // not be learnt (the send was cut, and the conversation could not be read to see).
    enum class Unsent { NotSent, MaybeNotSent };
    // A message could not be sent, for `failure`: the page gives its text back to the editor,
    // since it emptied the editor when the user sent it.
    virtual void restoreUnsentMessage(std::string text, RequestFailure failure, Unsent unsent) = 0;
    // The logs could not be sent, for `failure`; none when they could not be packed here.
    virtual void showLogsNotSent(std::optional<RequestFailure> failure) = 0;
    // The conversation could not be loaded, for `failure`; the next history that arrives ends it.
    virtual void showSupportUnreachable(RequestFailure failure) = 0;
};
