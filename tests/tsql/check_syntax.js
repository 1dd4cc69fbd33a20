// Syntax check of T-SQL batches with the ANTLR T-SQL grammar of antlr4ts-sql.
// Reads a JSON array of {"name", "sql"} from the file named by the first
// argument and prints one line per batch that does not parse; the exit code
// is 1 when any batch fails, 0 otherwise. With --expect-failure the meaning is
// turned around (used to prove the check can fail at all).
'use strict';
const fs = require('fs');
const path = require('path');
const { antlr4tsSQL, SQLDialect } = require(path.join(__dirname, 'node_modules', 'antlr4ts-sql'));

// The grammar of this package predates a few statements that SQL Server has
// accepted for years. Each rewrite keeps the text around it as it is, so the
// rest of the batch is still checked.
const GRAMMAR_GAPS = [
  // CREATE OR ALTER VIEW (SQL Server 2016 SP1); the grammar knows CREATE VIEW.
  [/^(\s*(?:--[^\n]*\n\s*)*)CREATE\s+OR\s+ALTER\s+VIEW\b/i, '$1CREATE VIEW'],
];

function check(sql) {
  for (const [pattern, replacement] of GRAMMAR_GAPS) sql = sql.replace(pattern, replacement);
  const errors = [];
  const listener = {
    syntaxError: (recognizer, symbol, line, column, message) => errors.push(`${line}:${column} ${message}`),
  };
  const parser = new antlr4tsSQL(SQLDialect.TSQL);
  try {
    const tokens = parser.getTokens(sql, [listener]);
    parser.getParseTree(parser.getParser(tokens, [listener]));
  } catch (e) {
    errors.push(String(e));
  }
  return errors;
}

const args = process.argv.slice(2);
const expectFailure = args.includes('--expect-failure');
const file = args.find((a) => !a.startsWith('--'));
const batches = JSON.parse(fs.readFileSync(file, 'utf8'));
let failed = 0;
for (const { name, sql } of batches) {
  const errors = check(sql);
  if (errors.length > 0) {
    failed++;
    console.log(`${name}: ${errors.slice(0, 3).join(' | ').slice(0, 400)}`);
  }
}
console.log(`${batches.length} batches, ${failed} with syntax errors`);
if (expectFailure) process.exit(failed === batches.length && batches.length > 0 ? 0 : 1);
process.exit(failed === 0 && batches.length > 0 ? 0 : 1);
