import QtQuick 2.15

// A drawer or dialog made the first time it opens, then kept: the window's first frame and a
// page's creation do not wait for popups nobody has asked for yet. The popup is the component
// given as `sourceComponent`, or the file given as `source` (then compiled only when first
// needed too); it carries its own objectName. open() makes it at once, since the
// user waits on it, sets `properties` on it and opens it; it then takes the keyboard as any
// popup does. Before it is made, what needs no popup (close, dismiss) does nothing. A popup that
// will likely open while the user waits on something else (a reply) can be prepared: made in
// the background, in the time the window's frames leave.
Loader {
    id: lazy

    active: false

    // The popup once made, else null (also while it is being prepared).
    readonly property var popup: item

    // Starts making the popup in the background; open() finishes it at once if it is not done.
    function prepare() {
        if (active)
            return
        asynchronous = true
        active = true
    }
    function open(properties) {
        // A Loader told to load synchronously completes a load under way there and then.
        asynchronous = false
        active = true
        if (!item)
            return
        for (var name in properties)
            item[name] = properties[name]
        item.open()
    }
    function close() {
        if (item)
            item.close()
    }
    // Closes without the closing animation (CustomDialog.dismiss).
    function dismiss() {
        if (item)
            item.dismiss()
    }
}
