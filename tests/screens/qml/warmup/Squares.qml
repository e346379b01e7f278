import QtQuick 2.15

// Ten plain squares: a step made of many of them takes several of the window's spare moments
// to be made in the background.
Column {
    Rectangle { width: 1; height: 1 }
    Rectangle { width: 1; height: 1 }
    Rectangle { width: 1; height: 1 }
    Rectangle { width: 1; height: 1 }
    Rectangle { width: 1; height: 1 }
    Rectangle { width: 1; height: 1 }
    Rectangle { width: 1; height: 1 }
    Rectangle { width: 1; height: 1 }
    Rectangle { width: 1; height: 1 }
    Rectangle { width: 1; height: 1 }
}
