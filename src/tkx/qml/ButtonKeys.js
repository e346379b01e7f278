.pragma library
// Return and Enter do on a button what Space does: a checkable one takes the state Space gives
// it (a checked tab of an exclusive row stays checked) and says so, then it says it was clicked.

function press(control) {
    if (!control.enabled)
        return
    if (control.checkable && !(control.checked && control.autoExclusive)) {
        control.toggle()
        control.toggled()
    }
    control.clicked()
}
