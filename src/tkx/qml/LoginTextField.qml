import QtQuick 2.15
import com.talvex 1.0

// The text field of the sign-in pages.
CustomTextField {
    height: 48
    font.pixelSize: tkxStyle.textSize(14, TkxApp.guiScaleFactor)
    padding: 16
    leftPadding: 16
    bottomBorderHeight: 1
    cursorColor: tkxStyle.loginTextEditCursorColor
    selectionColor: tkxStyle.loginTextSelectionColor
    // On its own edge: the error line follows just under it.
    markGap: -2
}
