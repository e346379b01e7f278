import QtQuick 2.15

// A drawer or dialog made the first time it opens, then kept: the window's first frame and a
// page's creation do not wait for popups nobody has asked for yet. The popup is the component
// given as `sourceComponent` (it carries its own objectName). open() makes it at once, since the
// user waits on it, sets `properties` on it and opens it; it then takes the keyboard as any
// popup does. Before it is made, what needs no popup (close, dismiss) does nothing.
Loader {
    id: lazy

    active: false

    // The popup once made, else null.
    readonly property var popup: status === Loader.Ready ? item : null

    function open(properties) {
        active = true
        if (!popup)
            return
        for (var name in properties)
            popup[name] = properties[name]
        popup.open()
    }
    function close() {
        if (popup)
            popup.close()
    }
    // Closes without the closing animation (CustomDialog.dismiss).
    function dismiss() {
        if (popup)
            popup.dismiss()
    }
}
