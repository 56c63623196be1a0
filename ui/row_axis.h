// The chart's horizontal axis. Snapshots are always drawn at their beacon
// number, their place in the load (1..N), so the line's shape never depends
// on the labels; an axis kind says what the labels under it read. Another
// kind of label (a clock, say) is one more enumerator and one more case in
// each function here.
#pragma once

#include <QList>
#include <QString>

#include "sequence_steps.h"
#include "store.h"

namespace ze4::ui {

enum class RowAxisKind {
  Beacon,  // beacon numbers, at round steps
  SeqNo,   // sequence numbers of evenly spread snapshots
};

struct RowAxisTick {
  long long row = 0;  // where the label stands
  QString label;
  friend bool operator==(const RowAxisTick&, const RowAxisTick&) = default;
};

// The kind that labels rows first..last truthfully: sequence numbers where
// they only rise from first to last (a wrap, a reboot or a repeated number
// would make them go back or read twice), beacon numbers otherwise.
RowAxisKind RowAxisFor(const SequenceSteps& steps, long long first, long long last);

// The label of row on an axis of that kind.
QString RowAxisLabel(RowAxisKind kind, const SnapshotStore& store, long long row);

// About `wanted` labels for rows first..last on an axis of that kind, left
// to right; none when last < first.
QList<RowAxisTick> RowAxisTicks(RowAxisKind kind, const SnapshotStore& store, long long first,
                                long long last, int wanted);

// The axis title: "Beacon", "Sequence number".
QString RowAxisTitle(RowAxisKind kind);

// The step between round labels: 1, 2 or 5 times a power of ten, the
// smallest whose multiples within first..last (both at least 1) are at most
// `wanted`.
long long RoundStep(long long first, long long last, int wanted);

// Up to `wanted` rows spread evenly over first..last, first and last included.
QList<long long> LabelRows(long long first, long long last, int wanted);

}  // namespace ze4::ui
