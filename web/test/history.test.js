// The trend's memory and the connection's rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Ring } from '../src/history.js';
import { BACKOFF_MAX_S, BACKOFF_MIN_S, brokerProblem, nextBackoff, prefixProblem } from '../src/connection.js';

test('a_full_ring_keeps_the_newest_points_in_order', () => {
  const ring = new Ring(5);
  for (let i = 1; i <= 8; ++i) ring.add(i * 1000, i === 7 ? NaN : i / 2);
  const [xs, ys] = ring.series();
  assert.deepEqual([...xs], [4, 5, 6, 7, 8]);
  assert.deepEqual(ys, [2, 2.5, 3, null, 4]);   // NaN is a gap
  assert.equal(ring.dropped, 3);
});

test('a_ring_grows_by_doubling_up_to_its_limit', () => {
  const ring = new Ring(3000);
  for (let i = 0; i < 2500; ++i) ring.add(i, i);
  assert.equal(ring.t.length, 3000);
  assert.equal(ring.length, 2500);
  assert.equal(ring.series()[1][2499], 2499);
});

test('broker_away_is_tried_again_after_half_a_second_doubling_to_fifteen', () => {
  const waits = [BACKOFF_MIN_S];
  for (let i = 0; i < 7; ++i) waits.push(nextBackoff(waits[waits.length - 1]));
  assert.deepEqual(waits, [0.5, 1, 2, 4, 8, 15, 15, 15]);
  assert.equal(BACKOFF_MAX_S, 15);
});

test('a_prefix_or_broker_the_station_would_refuse_is_refused_with_why', () => {
  assert.equal(prefixProblem('lab/vst/station1'), '');
  for (const bad of ['', 'lab//x', 'lab/#', '+/x', '$SYS/x', 'x/'])
    assert.notEqual(prefixProblem(bad), '', bad);
  assert.equal(brokerProblem('ws://127.0.0.1:9001'), '');
  assert.match(brokerProblem('http://broker.lab'), /not a WebSocket address/);
  assert.match(brokerProblem('wss://bob:secret@broker.lab'), /login in its fields/);
  assert.match(brokerProblem('broker.lab'), /not an address/);
});
