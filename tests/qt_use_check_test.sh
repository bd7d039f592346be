#!/usr/bin/env bash
# scripts/check-qt-use on small trees: each planted use of Qt outside the
# framework is named and fails the check; the same text inside the folders
# that may use Qt, in a comment, in a build folder, or in a name that only
# starts with Q, passes.
set -euo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

plant() {  # plant PATH TEXT
  mkdir -p "$tree/$(dirname "$1")"
  printf '%s\n' "$2" >"$tree/$1"
}
expect() {  # expect STATUS WHAT-THE-OUTPUT-NAMES
  local out status=0
  out=$("$check" "$tree" 2>&1) || status=$?
  if [[ $status != "$1" || ($1 == 1 && $out != *"$2"*) ]]; then
    echo "FAIL: want status $1 naming '$2', got $status:" >&2
    echo "$out" >&2
    failures=$((failures + 1))
  fi
  rm -rf "${tree:?}"/*
}

# Allowed places and harmless text.
plant framework/src/widget.cpp '#include <QWidget>'
plant app/tools/shot.cpp '#include <QtGui/QImage>'
plant res/art/render/draw.cpp '#include <QPainter>'
plant packaging/icons/convert.cpp 'QImage image;'
plant tests/ui/view_test.cpp 'auto* w = qobject_cast<QTreeView*>(view.GetWidget());'
plant bench/ui/bench.cpp '#include <QApplication>'
plant ui/src/Plain.cpp $'#include "ui/QueryPane.h"\n// QString is not used here; Qt keeps to the framework.\nint Quit(int QR) { return QR; }'
plant ui/README.md '#include <QString>'
plant obj-x86_64-linux-gnu/CMakeCache.txt ''
plant obj-x86_64-linux-gnu/ui/zel_ui_autogen/moc_view.cpp '#include <QObject>'
expect 0 ''

# Each planted use fails and is named with its file and line.
cases=(
  'ui/src/CmdListView.cpp|#include <QAbstractItemView>|ui/src/CmdListView.cpp:1:'
  'document/doc/src/DocFile.h|  #  include "QString"|document/doc/src/DocFile.h:1:'
  'driver/src/x.cpp|#include <QtCore/QThread>|driver/src/x.cpp:1:'
  'ui/src/y.cpp|#include <QtGlobal>|ui/src/y.cpp:1:'
  'document/doc/src/z.cpp|int a;\nconst QString name;|document/doc/src/z.cpp:2:'
  'ui/src/w.cpp|QCoreApplication::processEvents();|ui/src/w.cpp:1:'
  'ui/src/v.cpp|auto* t = qobject_cast<Tree*>(w);|ui/src/v.cpp:1:'
  'monitor/src/u.cpp|qint64 ms = 0;|monitor/src/u.cpp:1:'
  'ui/src/t.cpp|if (qApp) run();|ui/src/t.cpp:1:'
  'ui/include/ui/s.h|class S { Q_OBJECT };|ui/include/ui/s.h:1:'
  'frameworks/src/r.cpp|#include <QWidget>|frameworks/src/r.cpp:1:'
)
for entry in "${cases[@]}"; do
  IFS='|' read -r path text named <<<"$entry"
  plant "$path" "$(printf '%b' "$text")"
  plant framework/src/ok.cpp '#include <QWidget>'
  expect 1 "$named"
done

# A tree that is not there is a bad call.
if "$check" "$tree/missing" >/dev/null 2>&1; then
  echo "FAIL: a missing tree passed" >&2
  failures=$((failures + 1))
fi
exit $((failures > 0))
