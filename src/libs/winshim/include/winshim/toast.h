// Desktop toast notifications: a process-wide toast surface that takes a template (an
// image and up to three lines of text) with a handler it owns from then on, shows
// the toast, and reports back to the handler when the user activates or dismisses it.
//
// Here a toast becomes a desktop notification through the session bus's notification
// service when one runs (activating it calls the handler on the GUI thread); every
// toast is kept for tests as well, which activate it through winshim/testing/toast.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace WinToastLib {

// Told what became of one toast; owned by the surface once handed to showToast.
class IWinToastHandler {
 public:
    enum WinToastDismissalReason { UserCanceled = 0, ApplicationHidden = 1, TimedOut = 2 };

    virtual ~IWinToastHandler() = default;
    // The toast itself was activated (clicked).
    virtual void toastActivated() const = 0;
    // One of its action buttons was chosen.
    virtual void toastActivated(int actionIndex) const = 0;
    virtual void toastDismissed(WinToastDismissalReason state) const = 0;
    virtual void toastFailed() const = 0;
};

class WinToastTemplate {
 public:
    enum WinToastTemplateType {
        ImageAndText01,
        ImageAndText02,
        ImageAndText03,
        ImageAndText04,
        Text01,
        Text02,
        Text03
    };
    enum CropHint { Square, Circle };
    enum TextField { FirstLine = 0, SecondLine = 1, ThirdLine = 2 };

    explicit WinToastTemplate(WinToastTemplateType type = ImageAndText02);

    void setTextField(const std::wstring& text, TextField position);
    void setImagePath(const std::wstring& path, CropHint crop = Square);

    WinToastTemplateType type() const { return type_; }
    const std::vector<std::wstring>& textFields() const { return lines_; }
    const std::wstring& imagePath() const { return imagePath_; }
    CropHint cropHint() const { return crop_; }
    bool hasImage() const { return type_ <= ImageAndText04; }

 private:
    WinToastTemplateType type_;
    std::vector<std::wstring> lines_;
    std::wstring imagePath_;
    CropHint crop_ = Square;
};

class WinToast {
 public:
    enum WinToastError {
        NoError = 0,
        NotInitialized,
        SystemNotSupported,
        InvalidAppUserModelID,
        InvalidParameters,
        NotDisplayed,
        UnknownError
    };

    static WinToast* instance();
    // Whether the system can show toasts at all.
    static bool isCompatible();

    void setAppName(const std::wstring& name);
    void setAppUserModelId(const std::wstring& id);
    const std::wstring& appName() const { return appName_; }
    const std::wstring& appUserModelId() const { return appUserModelId_; }

    // Needs the application user model id; false (with the reason) when the system refuses.
    bool initialize(WinToastError* error = nullptr);
    bool isInitialized() const { return initialized_; }

    // Shows the toast and takes `handler` over (also when it fails). Returns the toast's
    // id, or -1 when it was not shown.
    std::int64_t showToast(const WinToastTemplate& toast, IWinToastHandler* handler, WinToastError* error = nullptr);

 private:
    WinToast() = default;

    std::wstring appName_;
    std::wstring appUserModelId_;
    bool initialized_ = false;
};

}  // namespace WinToastLib
