#pragma once
// Where the artwork lives inside the program: the Qt resources that the
// zel_res_art library links in.
//   :/res/bmp/<id>.bmp  toolbar strips 128 (16 colours), 136 normal,
//                       137 hot, 138 disabled (24-bit, 240 x 24)
//   :/res/ico/<id>.ico  icons 128, 131, 133, 140, 141, 142, 143 (16, 32, 48)

#include <QList>
#include <QString>

namespace zelvsc::art {

inline QString BitmapPath(int id) { return QStringLiteral(":/res/bmp/%1.bmp").arg(id); }
inline QString IconPath(int id) { return QStringLiteral(":/res/ico/%1.ico").arg(id); }

inline const QList<int>& BitmapIds() {
    static const QList<int> ids{128, 136, 137, 138};
    return ids;
}

inline const QList<int>& IconIds() {
    static const QList<int> ids{128, 131, 133, 140, 141, 142, 143};
    return ids;
}

}  // namespace zelvsc::art
