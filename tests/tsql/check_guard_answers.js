// A second opinion on the read guard. For every query that the guard passes
// (the records of tsql_dump_guard_answers: {source, sql, passes, tables}), an
// independent parser (the ANTLR T-SQL grammar of antlr4ts-sql) must find
//   - exactly one statement, and that a SELECT (with or without WITH) that
//     writes nothing (no INTO, except into a temporary table), and
//   - no table reference, and no schema-qualified function call, that is
//     missing from the extraction's answer.
// Names are compared by their last part, as the extraction answers them:
// quotes resolved, NFKC (width) folded, trailing blanks dropped, a temporary
// table's number signs dropped, ASCII case.
// A reference to a common table expression of the same statement, defined
// before the reference, is no table.
//
//   node check_guard_answers.js RECORDS.json --gaps GAPS.json [--expect-failure]
//
// GAPS.json lists queries that are valid T-SQL which this grammar cannot
// parse, each with the reason; only a parse failure of exactly such a text is
// excused, and an entry whose text parses is an error (the list stays true).
// Every disagreement is printed with the query; the exit code is 1 when there
// is any. With --expect-failure every record must disagree (the proof that the
// check can fail at all).
'use strict';
const fs = require('fs');
const path = require('path');
const sqlPackage = require(path.join(__dirname, 'node_modules', 'antlr4ts-sql'));
const { antlr4tsSQL, SQLDialect } = sqlPackage;
const G = sqlPackage.TSQLGrammar;

function parse(sql) {
  const errors = [];
  const listener = {
    syntaxError: (recognizer, symbol, line, column, message) => errors.push(`${line}:${column} ${message}`),
  };
  const parser = new antlr4tsSQL(SQLDialect.TSQL);
  let tree = null;
  try {
    tree = parser.getParseTree(parser.getParser(parser.getTokens(sql, [listener]), [listener]));
  } catch (e) {
    errors.push(String(e));
  }
  return { tree, errors };
}

function walk(node, visit) {
  visit(node);
  for (let i = 0; i < (node.childCount || 0); i++) walk(node.getChild(i), visit);
}

function ancestor(node, type) {
  for (let n = node.parent; n; n = n.parent) if (n instanceof type) return n;
  return null;
}

// The text of a rule as written (the grammar's own getText loses it).
function source(sql, ctx) {
  return sql.substring(ctx.start.startIndex, ctx.stop.stopIndex + 1);
}

// A name as the extraction compares it: NFKC, no trailing blanks, ASCII case.
function fold(name) {
  return name.normalize('NFKC').replace(/ +$/, '').replace(/[A-Z]/g, (c) => c.toLowerCase());
}

// One name part of the parse tree as the extraction answers it: quotes
// resolved, then folded. A temporary table is named without its number signs
// («#tmp» gives tmp), so the table rights judge it as the table it is named
// after.
function nameOf(part) {
  let name = part;
  if (name.startsWith('[') && name.endsWith(']')) name = name.slice(1, -1).replace(/\]\]/g, ']');
  else if (name.startsWith('"') && name.endsWith('"')) name = name.slice(1, -1).replace(/""/g, '"');
  else name = name.replace(/^#+/, '');
  return fold(name);
}

// The disagreements of one passed query; empty when the parser agrees.
function judge(sql, tables) {
  const { tree, errors } = parse(sql);
  if (errors.length > 0 || !tree) {
    const shown = errors.slice(0, 2).map((e) => (e.length > 120 ? `${e.slice(0, 120)}…` : e));
    return { parsed: false, problems: [`does not parse: ${shown.join(' | ')}`] };
  }

  const problems = [];
  const statements = [];
  walk(tree, (n) => {
    if (n instanceof G.Sql_clausesContext || n instanceof G.Batch_level_statementContext ||
        n instanceof G.Execute_body_batchContext) {
      // A lone ";" (as in «;WITH …») is no statement of its own to the server.
      if (source(sql, n).trim() !== ';') statements.push(n);
    }
  });
  if (statements.length !== 1) problems.push(`${statements.length} statements`);
  for (const s of statements) {
    const dml = s instanceof G.Sql_clausesContext ? s.dml_clause() : undefined;
    if (!dml || !dml.select_statement_standalone()) {
      problems.push(`a statement that is no SELECT: ${source(sql, s).slice(0, 80)}`);
    }
  }
  // SELECT … INTO a temporary table writes only to the connection's own
  // tempdb, which closes with the query; any other target is a write.
  const temporaryTargets = new Set();
  walk(tree, (n) => {
    if (!(n instanceof G.Query_specificationContext && n.INTO && n.INTO())) return;
    const target = n.table_name && n.table_name();
    if (target && source(sql, target).startsWith('#')) temporaryTargets.add(target);
    else problems.push(`SELECT … INTO writes a table: ${source(sql, n).slice(0, 80)}`);
  });

  const answered = new Set(tables.map(fold));
  walk(tree, (n) => {
    if (!(n instanceof G.Table_nameContext || n instanceof G.Full_table_nameContext)) return;
    if (temporaryTargets.has(n)) return;
    if (!n._table) {
      problems.push(`a table reference without a name: ${source(sql, n)}`);
      return;
    }
    const name = nameOf(source(sql, n._table));
    const onePart = n.id().length === 1 && !(n.DOT() && n.DOT().length > 0);
    if (onePart && isCteName(sql, n, name)) return;
    if (!answered.has(name)) problems.push(`table ${source(sql, n)} is not in the extraction's answer [${tables.join(', ')}]`);
  });
  // A schema-qualified function call is a reference the rights judge like a
  // table, wherever it stands: its name must be in the answer too.
  walk(tree, (n) => {
    if (!(n instanceof G.Scalar_function_nameContext)) return;
    const qualified = n.func_proc_name_server_database_schema && n.func_proc_name_server_database_schema();
    if (!qualified) return;
    const parts = nameParts(source(sql, qualified));
    if (parts.length < 2) return;
    const name = nameOf(parts[parts.length - 1]);
    if (!answered.has(name)) {
      problems.push(`function ${source(sql, qualified)} is not in the extraction's answer [${tables.join(', ')}]`);
    }
  });
  return { parsed: true, problems };
}

// The dotted parts of a name as written, split at dots outside quotes and
// brackets, each trimmed.
function nameParts(text) {
  const parts = [];
  let part = '';
  let closer = null;
  for (const c of text) {
    if (closer) {
      part += c;
      if (c === closer) closer = null;
    } else if (c === '[') {
      part += c;
      closer = ']';
    } else if (c === '"') {
      part += c;
      closer = '"';
    } else if (c === '.') {
      parts.push(part.trim());
      part = '';
    } else {
      part += c;
    }
  }
  parts.push(part.trim());
  return parts;
}

// A one-part name that a common table expression of the same statement,
// defined before it (or being defined around it), stands for.
function isCteName(sql, ref, name) {
  const statement = ancestor(ref, G.Select_statement_standaloneContext);
  const withExpression = statement && statement.with_expression();
  if (!withExpression) return false;
  return withExpression.common_table_expression().some(
    (cte) => cte.start.startIndex < ref.start.startIndex && nameOf(source(sql, cte.id())) === name);
}

const args = process.argv.slice(2);
const expectFailure = args.includes('--expect-failure');
const gapsAt = args.indexOf('--gaps');
const gapsFile = gapsAt >= 0 ? args[gapsAt + 1] : null;
const recordsFile = args.find((a, i) => !a.startsWith('--') && (gapsAt < 0 || i !== gapsAt + 1));
if (!recordsFile) {
  console.error('usage: node check_guard_answers.js RECORDS.json --gaps GAPS.json [--expect-failure]');
  process.exit(2);
}

const gaps = new Map();
if (gapsFile) {
  for (const gap of JSON.parse(fs.readFileSync(gapsFile, 'utf8'))) {
    if (typeof gap.sql !== 'string' || typeof gap.reason !== 'string' || gap.reason.trim().length < 10) {
      console.error(`${gapsFile}: every entry needs its sql and a reason: ${JSON.stringify(gap)}`);
      process.exit(1);
    }
    gaps.set(gap.sql, gap.reason);
  }
}

const records = JSON.parse(fs.readFileSync(recordsFile, 'utf8'));
let checked = 0;
let disagreements = 0;
let excused = 0;
let errors = 0;
for (const { source: from, sql, passes, tables } of records) {
  if (!passes) continue;
  checked++;
  const { parsed, problems } = judge(sql, tables);
  if (gaps.has(sql)) {
    if (parsed) {
      errors++;
      console.log(`${from}: listed as a grammar gap but parses; remove it from the list: ${JSON.stringify(sql)}`);
    } else {
      excused++;
    }
    continue;
  }
  if (problems.length > 0) {
    disagreements++;
    console.log(`${from}: the guard passes ${JSON.stringify(sql)}\n    but the parser finds: ${problems.join('; ')}`);
  }
}
const seen = new Set(records.map((r) => r.sql));
for (const sql of gaps.keys()) {
  if (!seen.has(sql)) console.log(`note: grammar gap entry not among the queries: ${JSON.stringify(sql)}`);
}
console.log(`${records.length} queries, ${checked} passed by the guard, ${disagreements} disagreements, ` +
            `${excused} excused grammar gaps`);
if (expectFailure) process.exit(checked > 0 && disagreements === checked && errors === 0 ? 0 : 1);
process.exit(checked > 0 && disagreements === 0 && errors === 0 ? 0 : 1);
