import QtQuick 2.15

// How a replacing item comes in on the sign-in pages' stacks.
Transition {
    NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 300 }
}
