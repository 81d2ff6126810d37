#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Lists every link between the project's documents that leads nowhere, and every command of the
front page that is not there.

- A relative markdown link of a document ("[text](core/README.md#floors)") names a file or folder
  that exists, relative to the document, and a heading of it for a "#" part (a heading's anchor is its
  text in lower case, without punctuation, spaces as "-").
- A path of a document that a document mentions ("core/README.md", "`cli/README.md`") names one
  that exists, relative to the document or to the repository; so does a path under docs/ that any
  other file of the project mentions (a comment, a message). Code blocks between fences are not read.
- A command line of the front page that starts a script ("    scripts/demo ...") starts one that
  exists and may be run, and `.ci/run` runs the command the front page says it calls ("`.ci/run`
  calls `scripts/test`").
- A command a document shows (in backticks, on an indented line or between fences: a script's path
  or an interpreter such as python3 and what follows it, up to a "|", ";" or "&") names no path
  that climbs out of the repository ("python3 ../tools/check.py"): commands run from the
  repository's root, and a clone holds nothing beside it.

Build trees (build*), .git, the fuzz corpora and this check's own test are not read.

usage: doc_links.py [--project DIR]
Exits 1 when it finds any of them.
"""
import argparse
import os
import posixpath
import re
import sys

SKIPPED_DIRS = ('.git', 'node_modules', '__pycache__')
SKIPPED_PREFIXES = ('fuzz/corpus/',)
# The small projects of this check's own test, whose documents are not the project's.
SKIPPED_FILES = ('tests/scripts/doc_links_test.py',)
LINK = re.compile(r'!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)')
FENCE = re.compile(r'^(```|~~~).*?^\1[ \t]*$', re.M | re.S)
INLINE_CODE = re.compile(r'`[^`\n]*`')
# A path of a document: path characters only, not part of a longer path, a URL or a pattern
# ("tests/<folder>/README.md", "{folder}/README.md").
DOC_PATH = re.compile(r'(?<![\w/.<>{}*$-])((?:[\w.-]+/)*[\w-]+\.md)(?![\w/-])')
DOCS_PATH = re.compile(r'(?<![\w/.<>{}*$-])(docs/(?:[\w.-]+/)*[\w-]+\.md)(?![\w/-])')
HEADING = re.compile(r'^#{1,6}[ \t]+(.+?)[ \t#]*$', re.M)
SCHEME = re.compile(r'^[A-Za-z][A-Za-z0-9+.-]*:')
COMMAND_LINE = re.compile(r'^ {4}((?:scripts|\.ci)/[\w./-]+)', re.M)
CI_CALLS = re.compile(r'`\.ci/run` calls `([^`]+)`')
CI = '.ci/run'
# Code a document shows: indented lines (not between fences) and the lines between fences.
CODE_LINE = re.compile(r'^(?: {4}|\t)(.*\S.*)$', re.M)
FENCED = re.compile(r'^(```|~~~)[^\n]*\n(.*?)^\1[ \t]*$', re.M | re.S)
# A path that names a file or folder by name ("scripts/test", "../x.py", "./run"): not "../" alone.
PATH_WORD = re.compile(r'(?:\.{1,2}/|[\w.-]+/)+[\w.-]*\w[\w.-]*')
INTERPRETERS = ('python3', 'python', 'bash', 'sh', 'env', 'perl', 'node')
COMMAND_SEPARATOR = re.compile(r'\|\|?|&&?|;')


def project_files(project):
    """Paths of the project's files, relative to it, with "/" between parts."""
    for top, dirs, files in os.walk(project):
        rel_top = os.path.relpath(top, project).replace(os.sep, '/')
        rel_top = '' if rel_top == '.' else rel_top + '/'
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith('build')
                         and not (rel_top + d + '/').startswith(SKIPPED_PREFIXES))
        for name in sorted(files):
            if rel_top + name not in SKIPPED_FILES:
                yield rel_top + name


def read_text(project, rel):
    """The file's text, or None for a file that is no UTF-8 text."""
    try:
        with open(os.path.join(project, rel), 'rb') as f:
            data = f.read()
    except OSError:
        return None
    if b'\0' in data:
        return None
    try:
        return data.decode('utf-8')
    except UnicodeDecodeError:
        return None


def anchor(heading):
    text = re.sub(r'\[([^\]]*)\]\([^)]*\)', r'\1', heading)
    text = re.sub(r'[^\w\- ]', '', text.lower())
    return text.replace(' ', '-')


def anchors(text):
    return {anchor(h) for h in HEADING.findall(FENCE.sub('', text))}


def line_of(text, pos):
    return text.count('\n', 0, pos) + 1


class Checker:
    def __init__(self, project):
        self.project = project
        self.findings = []
        self.texts = {}

    def exists(self, rel):
        return os.path.exists(os.path.join(self.project, rel))

    def text_of(self, rel):
        if rel not in self.texts:
            self.texts[rel] = read_text(self.project, rel) or ''
        return self.texts[rel]

    def report(self, rel, text, pos, what):
        self.findings.append(f'{rel}:{line_of(text, pos)}: {what}')

    def check_document(self, rel, text):
        here = os.path.dirname(rel)
        prose = FENCE.sub(lambda m: '\n' * m.group(0).count('\n'), text)
        links = list(LINK.finditer(INLINE_CODE.sub(lambda c: ' ' * len(c.group(0)), prose)))
        for m in links:
            target = m.group(1)
            if SCHEME.match(target):
                continue
            path, _, fragment = target.partition('#')
            dest = os.path.normpath(os.path.join(here, path)).replace(os.sep, '/') if path else rel
            if dest.startswith('../') or not self.exists(dest):
                self.report(rel, text, m.start(1), f'link to {target}: no such file')
                continue
            if fragment and dest.endswith('.md') and fragment.lower() not in anchors(self.text_of(dest)):
                self.report(rel, text, m.start(1), f'link to {target}: {dest} has no heading "#{fragment}"')
        for m in reversed(links):
            prose = prose[:m.start(1)] + ' ' * (m.end(1) - m.start(1)) + prose[m.end(1):]
        for m in DOC_PATH.finditer(prose):
            self.check_mention(rel, text, m)

    def check_commands(self, rel, text):
        """Every piece of code the document shows that is a command: the paths it names lie in the
        repository."""
        pieces = []
        outside = FENCE.sub(lambda m: '\n' * m.group(0).count('\n'), text)
        for m in FENCED.finditer(text):
            start = m.start(2)
            for line in m.group(2).splitlines(keepends=True):
                pieces.append((start, line))
                start += len(line)
        pieces += [(m.start(1), m.group(1)) for m in CODE_LINE.finditer(outside)]
        pieces += [(m.start(), m.group(0)[1:-1]) for m in INLINE_CODE.finditer(outside)]
        for pos, code in pieces:
            for command in COMMAND_SEPARATOR.split(code):
                words = [w for w in command.split() if not re.fullmatch(r'\w+=\S*', w)]
                if not words or not (words[0] in INTERPRETERS or PATH_WORD.fullmatch(words[0])):
                    continue
                for word in words:
                    path = word.rsplit('=', 1)[-1]
                    if PATH_WORD.fullmatch(path) and posixpath.normpath(path).split('/')[0] == '..':
                        self.report(rel, text, pos, f'{path}: a command path outside the repository')

    def check_mention(self, rel, text, m):
        mention = m.group(1)
        here = os.path.dirname(rel)
        if self.exists(mention) or self.exists(os.path.join(here, mention)):
            return
        self.report(rel, text, m.start(1), f'{mention}: no such document')

    def check_other(self, rel, text):
        for m in DOCS_PATH.finditer(text):
            self.check_mention(rel, text, m)

    def check_front_page(self):
        text = self.text_of('README.md')
        for m in COMMAND_LINE.finditer(text):
            command = m.group(1)
            full = os.path.join(self.project, command)
            if not os.path.isfile(full) or not os.access(full, os.X_OK):
                self.report('README.md', text, m.start(1), f'{command}: no such command')
        calls = CI_CALLS.search(text)
        if not calls:
            self.findings.append(f'README.md: says not which command {CI} calls ("`{CI}` calls `...`")')
            return
        command = calls.group(1)
        ci = self.text_of(CI)
        runs = re.compile(r'(?:^|[\s;&|(])' + re.escape(command) + r'(?:$|[\s;&|)])')
        if not any(runs.search(line.split('#', 1)[0]) for line in ci.splitlines()):
            self.report('README.md', text, calls.start(1), f'{CI} does not run {command}')

    def run(self):
        for rel in project_files(self.project):
            text = self.text_of(rel) if rel.endswith('.md') else read_text(self.project, rel)
            if not text:
                continue
            if rel.endswith('.md'):
                self.check_document(rel, text)
                self.check_commands(rel, text)
            else:
                self.check_other(rel, text)
        self.check_front_page()
        return self.findings


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n', 1)[0])
    parser.add_argument('--project', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
    args = parser.parse_args()
    findings = Checker(os.path.abspath(args.project)).run()
    for finding in findings:
        print('BROKEN: ' + finding)
    if findings:
        print(f'{len(findings)} broken link(s) between the documents')
        return 1
    print('every link between the documents resolves')
    return 0


if __name__ == '__main__':
    sys.exit(main())
