import QtQuick 2.15

// How a replaced item goes on the sign-in pages' stacks.
Transition {
    NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 250 }
}
