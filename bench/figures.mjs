// How the benchmarks' loads write their figures.
export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
export const ms = (value) => `${value.toFixed(value < 10 ? 2 : 1)} ms`;
export const mib = (value) => `${value.toFixed(1)} MiB`;

// How many of each status there are, most first, as { status: count }.
export function countOf(statuses) {
  const counts = new Map();
  for (const status of statuses) counts.set(status, (counts.get(status) ?? 0) + 1);
  return Object.fromEntries([...counts].sort((a, b) => b[1] - a[1]));
}

// "8 422, 2 503": the same written out.
export const tally = (statuses) =>
  Object.entries(countOf(statuses)).map(([status, count]) => `${count} ${status}`).join(', ');
