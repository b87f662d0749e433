#!/usr/bin/env python3
"""Generates the C interface of Kavo from interface/kavo_functions.txt.

Outputs (all into the output directory):
  include/kavo.h                  public C header: the prototypes, after kavo_types.h
  kavo_interfaces.hpp             the interface classes, one pure virtual operation per export
  kavo_forwarders.cpp             the exported functions that forward to the interface operations
  kavo_entry_table.cpp            the loader table
  kavo_loader_table.h             the loader table as a loader reads it: one typed entry per function
  kavo_exports.map                the linker version script: the exported names and nothing else
  recording_objects.hpp           (--recording) objects for the interface tests that log every call
"""

import argparse
import os
import re
import sys

HANDLE_RE = re.compile(r'^kavo_([a-z0-9_]+)\*$')
DECL_RE = re.compile(r'^(?P<ret>.+?)\s*\b(?P<name>kavo[A-Za-z0-9]+)\((?P<params>.*)\)$')

# Names of each kind's own handle argument.
HANDLE_ARGUMENT = {
    'platform': 'platform', 'device': 'device', 'vr_system': 'vrSystem', 'swap_chain': 'swapChain',
    'compute_pipeline_builder': 'builder', 'pipeline_builder': 'builder', 'pipeline_state': 'pipelineState',
    'command_queue': 'queue', 'command_allocator': 'allocator', 'command_list': 'list', 'texture': 'texture',
    'texture_view': 'view', 'sampler': 'sampler', 'buffer': 'buffer', 'vertex_binding': 'vertexBinding',
    'vertex_layout': 'layout', 'shader': 'shader', 'framebuffer': 'framebuffer', 'renderpass': 'renderpass',
    'shader_signature_builder': 'builder', 'shader_signature': 'signature',
    'shader_resource_binding': 'binding', 'fence': 'fence', 'offline_shader_compiler': 'compiler',
    'state_tracker_cache': 'cache', 'state_tracker': 'stateTracker', 'immediate_renderer': 'renderer',
}

# Prefixes that the operation names of these kinds drop.
OPERATION_PREFIX = {'state_tracker': 'StateTracker', 'immediate_renderer': 'ImmediateRenderer'}


class Param:
    def __init__(self, ctype, name):
        self.ctype = ctype
        self.name = name
        m = HANDLE_RE.match(ctype)
        self.kind = m.group(1) if m and m.group(1) in HANDLE_ARGUMENT else None


class Function:
    def __init__(self, index, kind, shape, name, ret='kavo_error_code', params=()):
        self.index = index
        self.kind = kind
        self.shape = shape          # 'ref', 'unref', 'code', 'value' or 'backend'
        self.name = name
        self.ret = ret
        self.params = list(params)

    @property
    def operation(self):
        stem = self.name[len('kavo'):]
        prefix = OPERATION_PREFIX.get(self.kind)
        if prefix and stem.startswith(prefix) and len(stem) > len(prefix):
            stem = stem[len(prefix):]
        return stem[0].lower() + stem[1:]

    @property
    def handle_name(self):
        name = HANDLE_ARGUMENT[self.kind]
        if any(p.name == name for p in self.params):
            raise SystemExit(f'{self.name}: an argument is called like the handle "{name}"')
        return name

    def c_params(self):
        params = [] if self.shape == 'backend' else [f'kavo_{self.kind}* {self.handle_name}']
        params += [f'{p.ctype} {p.name}' for p in self.params]
        return ', '.join(params) if params else 'void'


def parse_params(text, where):
    text = text.strip()
    if not text:
        return []
    params = []
    for piece in text.split(','):
        piece = piece.strip()
        m = re.match(r'^(.*?)([A-Za-z_][A-Za-z0-9_]*)$', piece)
        if not m or not m.group(1).strip():
            raise SystemExit(f'{where}: cannot read the argument "{piece}"')
        ctype = re.sub(r'\s*\*', '*', m.group(1).strip())
        params.append(Param(ctype, m.group(2)))
    return params


def read_table(path):
    kinds = []
    functions = []
    kind = None
    with open(path, encoding='utf-8') as f:
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line or line.startswith('#'):
                continue
            where = f'{path}:{number}'
            word, _, rest = line.partition(' ')
            if word == 'kind':
                kind = rest.strip()
                if kind not in HANDLE_ARGUMENT or kind in kinds:
                    raise SystemExit(f'{where}: unknown or repeated kind "{kind}"')
                kinds.append(kind)
                continue
            if kind is None:
                raise SystemExit(f'{where}: a function before the first kind')
            if word in ('ref', 'unref'):
                functions.append(Function(len(functions), kind, word, rest.strip()))
                continue
            shape = None
            if word == 'backend':
                shape, line = 'backend', rest.strip()
            m = DECL_RE.match(line)
            if not m:
                raise SystemExit(f'{where}: cannot read "{line}"')
            ret = re.sub(r'\s*\*', '*', m.group('ret').strip())
            if shape is None:
                shape = 'code' if ret == 'kavo_error_code' else 'value'
            functions.append(Function(len(functions), kind, shape, m.group('name'), ret,
                                      parse_params(m.group('params'), where)))
    check_table(kinds, functions)
    return kinds, functions


def check_table(kinds, functions):
    counts = {}
    for fn in functions:
        counts[fn.shape] = counts.get(fn.shape, 0) + 1
    expected = {'backend': 1, 'ref': 26, 'unref': 26, 'code': 241, 'value': 72}
    if len(functions) != 366 or counts != expected or len(kinds) != 27:
        raise SystemExit(f'the table has {len(functions)} functions {counts} over {len(kinds)} kinds; '
                         f'expected 366 {expected} over 27')
    names = [fn.name for fn in functions]
    if len(set(names)) != len(names):
        raise SystemExit('a function name is repeated')
    for kind in kinds:
        ops = [fn.operation for fn in functions if fn.kind == kind and fn.shape in ('code', 'value')]
        if len(set(ops)) != len(ops):
            raise SystemExit(f'kind {kind}: two operations share a name')
        if kind != 'platform':
            shapes = [fn.shape for fn in functions if fn.kind == kind][:2]
            if shapes != ['ref', 'unref']:
                raise SystemExit(f'kind {kind}: must begin with its ref and unref functions')


GENERATED = 'Generated by tools/generate_interface.py from interface/kavo_functions.txt. Do not edit.'


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        with open(path, encoding='utf-8') as f:
            if f.read() == text:
                return
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def public_header(kinds, functions):
    out = [f'/* {GENERATED} */',
           '#ifndef KAVO_H',
           '#define KAVO_H',
           '',
           '#include "kavo_types.h"',
           '',
           '#ifndef KAVO_EXPORT',
           '#  if defined(KAVO_BUILDING_LIBRARY)',
           '#    define KAVO_EXPORT __attribute__((visibility("default")))',
           '#  else',
           '#    define KAVO_EXPORT',
           '#  endif',
           '#endif',
           '',
           '/* Number of exported functions, and of entries in the loader table after its version word. */',
           f'#define KAVO_ENTRY_POINT_COUNT {len(functions)}',
           '/* The version word at the start of the loader table. */',
           '#define KAVO_ENTRY_TABLE_VERSION 10',
           '',
           '#ifdef __cplusplus',
           'extern "C" {',
           '#endif',
           '']
    kind = None
    for fn in functions:
        if fn.kind != kind:
            kind = fn.kind
            out.append(f'/* {kind} */')
        out.append(f'KAVO_EXPORT {fn.ret} {fn.name}({fn.c_params()});')
    out += ['',
            '#ifdef __cplusplus',
            '}',
            '#endif',
            '',
            '#endif /* KAVO_H */',
            '']
    return '\n'.join(out)


def operation_params(fn):
    params = []
    for p in fn.params:
        if p.kind:
            params.append(f'const kavo::ref<kavo::{p.kind}>& {p.name}')
        else:
            params.append(f'{p.ctype} {p.name}')
    return ', '.join(params)


def interfaces_header(kinds, functions):
    out = [f'// {GENERATED}',
           '#pragma once',
           '',
           '#include "kavo.h"',
           '#include "object_model.hpp"',
           '',
           'namespace kavo {',
           '']
    for kind in kinds:
        out.append(f'class {kind};')
    out.append('')
    for kind in kinds:
        out.append(f'class {kind} : public base_interface {{')
        out.append('public:')
        out.append(f'    using interface_type = kavo::{kind};')
        out.append(f'    using handle_type = kavo_{kind};')
        out.append('')
        for fn in functions:
            if fn.kind == kind and fn.shape in ('code', 'value'):
                out.append(f'    virtual {fn.ret} {fn.operation}({operation_params(fn)}) = 0;')
        out.append('};')
        out.append('')
    out += ['} // namespace kavo', '']
    return '\n'.join(out)


def call_arguments(fn):
    args = []
    for p in fn.params:
        if p.kind:
            args.append(f'kavo::asRef<kavo::{p.kind}>({p.name})')
        else:
            args.append(p.name)
    return ', '.join(args)


def forwarders_source(kinds, functions):
    out = [f'// {GENERATED}',
           '#include "kavo_interfaces.hpp"',
           '#include "forwarding.hpp"',
           '',
           'extern "C" {',
           '']
    for fn in functions:
        if fn.shape == 'backend':
            continue
        h = fn.handle_name
        out.append(f'KAVO_EXPORT {fn.ret} {fn.name}({fn.c_params()})')
        out.append('{')
        if fn.shape == 'ref':
            out.append(f'    return kavo::retainHandle({h});')
        elif fn.shape == 'unref' and fn.kind == 'device':
            out.append(f'    return kavo::releaseDeviceHandle({h});')
        elif fn.shape == 'unref':
            out.append(f'    return kavo::releaseHandle({h});')
        else:
            call = f'kavo::objectOf<kavo::{fn.kind}>({h})->{fn.operation}({call_arguments(fn)})'
            if fn.shape == 'code':
                out.append(f'    if (!{h})')
                out.append('        return KAVO_NULL_ARGUMENT;')
                out.append(f'    return kavo::guardCode([&]() {{ return {call}; }});')
            else:
                out.append(f'    return kavo::guardValue<{fn.ret}>([&]() {{ return {call}; }});')
        out.append('}')
        out.append('')
    out += ['} // extern "C"', '']
    return '\n'.join(out)


def entry_table_source(kinds, functions):
    out = [f'// {GENERATED}',
           '#include "kavo_interfaces.hpp"',
           '',
           'kavo_entry_table_type kavo_entry_table = {',
           '    KAVO_ENTRY_TABLE_VERSION,',
           '    {']
    for fn in functions:
        out.append(f'        reinterpret_cast<kavo_entry_point>(&{fn.name}), // {fn.index}')
    out += ['    },',
            '    0,',
            '};',
            '']
    return '\n'.join(out)


def loader_table_header(kinds, functions):
    """The loader table as a program that loads a library at run time sees it through a handle's first word."""
    out = [f'/* {GENERATED} */',
           '#ifndef KAVO_LOADER_TABLE_H',
           '#define KAVO_LOADER_TABLE_H',
           '',
           '#include "kavo.h"',
           '',
           '/* What the first word of every handle points to: the version word, one entry per function in',
           '   interface order, and the null word that ends the table. */',
           'typedef struct kavo_loader_table {',
           '    uint64_t version;']
    for fn in functions:
        out.append(f'    {fn.ret} (*{fn.name})({fn.c_params()});')
    out += ['    void* end;',
            '} kavo_loader_table;',
            '',
            'KAVO_STATIC_CHECK(loader_table_size,',
            '                  sizeof(kavo_loader_table) == sizeof(uint64_t) + (KAVO_ENTRY_POINT_COUNT + 1) * sizeof(void*));',
            '',
            '/* The loader table of the library that made a handle of any kind. */',
            '#define KAVO_LOADER_TABLE_OF(handle) (*(const kavo_loader_table* const*)(const void*)(handle))',
            '',
            '#ifdef __cplusplus',
            '/* kavo_release_entry<kavo_KIND>::entry: the table entry that releases a handle of that kind. */',
            'template <typename Handle> struct kavo_release_entry;']
    for fn in functions:
        if fn.shape == 'unref':
            out.append(f'template <> struct kavo_release_entry<kavo_{fn.kind}> {{')
            out.append(f'    static constexpr auto entry = &kavo_loader_table::{fn.name};')
            out.append('};')
    out += ['#endif',
            '',
            '#endif /* KAVO_LOADER_TABLE_H */',
            '']
    return '\n'.join(out)


def export_map(kinds, functions):
    out = ['/* ' + GENERATED + ' */', '{', '  global:']
    out += [f'    {fn.name};' for fn in functions]
    out += ['  local:', '    *;', '};', '']
    return '\n'.join(out)


def recording_header(kinds, functions):
    """Objects of every kind whose operations log their name and arguments and answer a set code."""
    out = [f'// {GENERATED}',
           '#pragma once',
           '',
           '#include "kavo_interfaces.hpp"',
           '#include "recording_log.hpp"',
           '',
           'namespace kavo::testing {',
           '']
    for kind in kinds:
        out.append(f'class recording_{kind};')
    out.append('')
    for kind in kinds:
        out.append(f'class recording_{kind} : public kavo::{kind}, public recording_object {{')
        out.append('public:')
        out.append(f'    explicit recording_{kind}(recording_log* log) : recording_object(log, "{kind}") {{}}')
        out.append(f'    ~recording_{kind}() override {{ noteDestroyed(); }}')
        for fn in functions:
            if fn.kind == kind and fn.shape in ('code', 'value'):
                out.append(f'    {fn.ret} {fn.operation}({operation_params(fn)}) override;')
        out.append('};')
        out.append('')
    # The bodies come after every class: a creator makes recording objects of kinds defined later.
    for fn in functions:
        if fn.shape not in ('code', 'value'):
            continue
        out.append(f'inline {fn.ret} recording_{fn.kind}::{fn.operation}({operation_params(fn)})')
        out.append('{')
        names = ', '.join(p.name for p in fn.params)
        out.append(f'    record("{fn.operation}"{", " if names else ""}{names});')
        m = HANDLE_RE.match(fn.ret)
        if fn.shape == 'code':
            out.append('    return nextCode();')
        elif m and m.group(1) in HANDLE_ARGUMENT:
            out.append(f'    return makeResult<recording_{m.group(1)}>();')
        else:
            out.append(f'    return resultValue<{fn.ret}>();')
        out.append('}')
        out.append('')
    out += ['} // namespace kavo::testing', '']
    return '\n'.join(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('table')
    parser.add_argument('output')
    parser.add_argument('--recording', action='store_true', help='also write recording_objects.hpp')
    args = parser.parse_args()
    kinds, functions = read_table(args.table)
    write(os.path.join(args.output, 'include', 'kavo.h'), public_header(kinds, functions))
    write(os.path.join(args.output, 'kavo_interfaces.hpp'), interfaces_header(kinds, functions))
    write(os.path.join(args.output, 'kavo_forwarders.cpp'), forwarders_source(kinds, functions))
    write(os.path.join(args.output, 'kavo_entry_table.cpp'), entry_table_source(kinds, functions))
    write(os.path.join(args.output, 'kavo_exports.map'), export_map(kinds, functions))
    write(os.path.join(args.output, 'kavo_loader_table.h'), loader_table_header(kinds, functions))
    if args.recording:
        write(os.path.join(args.output, 'recording_objects.hpp'), recording_header(kinds, functions))
    return 0


if __name__ == '__main__':
    sys.exit(main())
