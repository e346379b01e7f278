.pragma library
// Who has the keyboard, and handing it on. A control reached with the keyboard is marked; when
// the keyboard comes back to it (a dialog or the drawer closed, a page shown again) it is
// marked again, and one the mouse gave the focus to stays unmarked.

// Whether `item` has the focus as a keyboard user gave it: a control reached with Tab or an
// arrow, a text field (marked whenever it takes the typing), an item that is a Tab stop of its
// own (a link, the connect switch, a back arrow).
function byKeys(item) {
    if (!item)
        return false
    if (item.visualFocus !== undefined)
        return item.visualFocus
    if (item.cursorVisible !== undefined)
        return true
    return item.activeFocusOnTab === true
}

// Gives `item` the focus, marked when `keys`: `item` itself, or, for a scope (a page, the
// window's content), the control that last had the focus in it (`window` tells which that is).
// A control that had kept the focus in its scope takes the reason too, which decides its mark.
function give(item, keys, window) {
    var reason = keys ? Qt.TabFocusReason : Qt.OtherFocusReason
    item.forceActiveFocus(reason)
    var now = window ? window.activeFocusItem : item
    if (now && now.activeFocus && now.focusReason !== undefined && now.focusReason !== reason)
        now.focusReason = reason
}

// Shown: it and every item it lies in visible.
function shown(item) {
    for (var i = item; i; i = i.parent) {
        if (!i.visible)
            return false
    }
    return true
}

// Gives the keyboard to the first Tab stop inside `area`, marked when `keys`. Unmarked, only a
// control whose mark follows how it got the focus takes it (an item marked whenever it has the
// focus would show a mark the mouse never asked for): else `area` itself has it.
function giveFirst(area, keys) {
    var first = firstStop(area)
    if (first && (keys || first.focusReason !== undefined))
        give(first, keys)
    else
        area.forceActiveFocus()
}

// The first shown Tab stop inside `item`, in the Tab order (the items' order, depth first), or
// null. (Qt's own walk along the chain does not end in a window without a Tab stop.)
function firstStop(item) {
    var children = item.children
    for (var i = 0; i < children.length; ++i) {
        var child = children[i]
        if (!child.visible || !child.enabled)
            continue
        if (child.activeFocusOnTab)
            return child
        var inner = firstStop(child)
        if (inner)
            return inner
    }
    return null
}

// What a popup keeps while it is open: who had the keyboard in `window` when it opened.
function remember(window) {
    var item = window ? window.activeFocusItem : null
    return { item: item, keys: byKeys(item), window: window }
}

// Gives the keyboard back as `kept` (from remember) had it; when that control has gone, to the
// window's page, on the control that last had the keyboard there.
function giveBack(kept) {
    if (!kept)
        return
    if (kept.item && shown(kept.item))
        give(kept.item, kept.keys)
    else if (kept.window && kept.window.contentItem)
        give(kept.window.contentItem, kept.keys, kept.window)
}
