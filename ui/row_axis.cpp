/*
 * Chooses how the chart's row axis is numbered and where its labels go. RowAxisFor picks sequence
 * numbers when the sequence steps rise between first and last, and beacon numbers otherwise.
 * RowAxisTicks then places beacon labels at round multiples and sequence-number labels at evenly
 * spread rows.
 */
#include "row_axis.h"

#include <algorithm>

namespace ze4::ui {

RowAxisKind RowAxisFor(const SequenceSteps& steps, long long first, long long last) {
  return steps.RisesBetween(first, last) ? RowAxisKind::SeqNo : RowAxisKind::Beacon;
}

QString RowAxisLabel(RowAxisKind kind, const SnapshotStore& store, long long row) {
  switch (kind) {
    case RowAxisKind::Beacon: return QString::number(row);
    case RowAxisKind::SeqNo: return QString::number(static_cast<long long>(store.SeqNo(row)));
  }
  return QString();
}

QList<RowAxisTick> RowAxisTicks(RowAxisKind kind, const SnapshotStore& store, long long first,
                                long long last, int wanted) {
  QList<RowAxisTick> ticks;
  if (last < first || wanted < 1) return ticks;
  switch (kind) {
    case RowAxisKind::Beacon: {
      // Round numbers: beacon numbers are evenly spaced, so the labels can be.
      const long long step = RoundStep(first, last, wanted);
      // Rounds first up to a multiple of step: with first 1 and step 20, the first tick is 20.
      for (long long r = (first + step - 1) / step * step; r <= last; r += step)
        ticks.append({r, RowAxisLabel(kind, store, r)});
      // When no multiple of step falls inside the range, first alone is labelled so the axis keeps
      // a label.
      if (ticks.isEmpty()) ticks.append({first, RowAxisLabel(kind, store, first)});
      break;
    }
    case RowAxisKind::SeqNo:
      for (long long r : LabelRows(first, last, wanted))
        ticks.append({r, RowAxisLabel(kind, store, r)});
      break;
  }
  return ticks;
}

QString RowAxisTitle(RowAxisKind kind) {
  switch (kind) {
    case RowAxisKind::Beacon: return QStringLiteral("Beacon");
    case RowAxisKind::SeqNo: return QStringLiteral("Sequence number");
  }
  return QString();
}

long long RoundStep(long long first, long long last, int wanted) {
  wanted = std::max(wanted, 1);
  // Tries steps 1, 2, 5, 10, 20, 50 and so on until at most wanted multiples fall inside the
  // range. For 1..95 with wanted 5, steps up to 10 leave too many, and 20 gives four (20, 40, 60,
  // 80).
  for (long long power = 1;; power *= 10) {
    for (long long m : {1, 2, 5}) {
      const long long step = m * power;
      const long long labels = last / step - (first + step - 1) / step + 1;  // multiples inside
      if (labels <= wanted) return step;
    }
  }
}

QList<long long> LabelRows(long long first, long long last, int wanted) {
  QList<long long> rows;
  if (last < first || wanted < 1) return rows;
  const long long span = last - first;
  if (span + 1 <= wanted) {
    for (long long r = first; r <= last; ++r) rows.append(r);
    return rows;
  }
  if (wanted == 1) return {first};
  // Both first and last are always included. For 0..10 with wanted 3, the rows are 0, 5 and 10.
  for (int k = 0; k < wanted; ++k) {
    const long long r = first + span * k / (wanted - 1);
    if (rows.isEmpty() || rows.constLast() != r) rows.append(r);
  }
  return rows;
}

}  // namespace ze4::ui
