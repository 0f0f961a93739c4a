// Runs a list of SQL statements in an in-memory DuckDB database, for
// bench/compare. Usage: node duckdb_run.mjs JOB.json
//
// JOB.json: {"threads": N or null, "statements": ["...", ...]}
// Prints {"engine_seconds": S} on standard error: the time from opening the
// database to the end of the last statement (without node's start-up and
// the loading of the module).
import {readFileSync} from 'node:fs';
import {performance} from 'node:perf_hooks';

import {DuckDBInstance} from '@duckdb/node-api';

const job = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const options = job.threads ? {threads: String(job.threads)} : {};
const start = performance.now();
const instance = await DuckDBInstance.create(':memory:', options);
const connection = await instance.connect();
for (const sql of job.statements) {
  await connection.run(sql);
}
connection.closeSync();
instance.closeSync();
const seconds = (performance.now() - start) / 1000;
process.stderr.write(JSON.stringify({engine_seconds: seconds}) + '\n');
