function [module, spins_module] = build_sarvik(outdir)
%BUILD_SARVIK  Compile the sarvik and sarvik_spins modules for this MATLAB or Octave.
%   BUILD_SARVIK compiles both modules into the folder holding this file and
%   adds that folder to the path, so sarvik and sarvik_spins can be called
%   at once. BUILD_SARVIK(OUTDIR) builds into OUTDIR instead (and copies the
%   help files sarvik.m and sarvik_spins.m there). MODULE and SPINS_MODULE
%   are the paths of the built files.
%
%   MATLAB: uses mex with -compatibleArrayDims (the 32-bit array-dimension
%   C API) and a supported C++17 compiler (mex -setup C++). Octave: uses
%   mkoctfile --mex (Debian: apt-get install octave-dev).
%   Either way the floating-point rules keep results bit for bit identical
%   to every other build: no fused multiply-add, no fast-math. The core's
%   sources are read from integrator/core_sources.txt.
  here = fileparts(mfilename('fullpath'));
  root = fileparts(here);
  if nargin < 1 || isempty(outdir)
    outdir = here;
  end
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end
  core = core_sources(root);
  gateways = {{'sarvik', {fullfile(root, 'gateway', 'mex_gateway.cpp')}}, ...
              {'sarvik_spins', {fullfile(root, 'gateway', 'spins_gateway.cpp'), ...
                                fullfile(root, 'gateway', 'spins_call.cpp')}}};
  includes = {['-I' fullfile(root, 'gateway')], ['-I' fullfile(root, 'integrator', 'include')]};
  strict = '-std=c++17 -ffp-contract=off -fno-fast-math -fvisibility=hidden';
  modules = cell(1, numel(gateways));
  for g = 1:numel(gateways)
    modules{g} = build_module(gateways{g}{1}, [gateways{g}{2}, core], includes, strict, outdir);
    if ~strcmp(outdir, here)
      copyfile(fullfile(here, [gateways{g}{1} '.m']), outdir);
    end
    fprintf('Built %s\n', modules{g});
  end
  [module, spins_module] = modules{:};
  addpath(outdir);
end

function module = build_module(name, sources, includes, strict, outdir)
  % One module from its gateway and the core sources.
  if exist('OCTAVE_VERSION', 'builtin')
    module = fullfile(outdir, [name '.mex']);
    saved = getenv('CXXFLAGS');
    setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' ' strict]);
    cleanup = onCleanup(@() setenv('CXXFLAGS', saved));
    [output, status] = mkoctfile('--mex', '-o', module, includes{:}, sources{:});
    if status ~= 0
      error('build_sarvik:failed', 'mkoctfile failed on %s:\n%s', name, output);
    end
  else
    compiler = mex.getCompilerConfigurations('C++', 'Selected');
    if isempty(compiler)
      error('build_sarvik:noCompiler', 'No C++ compiler is set up for mex: run "mex -setup C++".');
    end
    flags = {};
    if ~isempty(strfind(lower(compiler.ShortName), 'msvc'))
      flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise'};
    else
      flags = {['CXXFLAGS=$CXXFLAGS ' strict]};
      if ~isempty(strfind(lower(compiler.ShortName), 'mingw'))
        flags{end + 1} = 'LDFLAGS=$LDFLAGS -static-libgcc -static-libstdc++ -static';
      end
    end
    mex('-compatibleArrayDims', '-outdir', outdir, '-output', name, flags{:}, includes{:}, sources{:});
    module = fullfile(outdir, [name '.' mexext]);
  end
end

function sources = core_sources(root)
  % The core's source list, shared with every other build.
  folder = fullfile(root, 'integrator');
  lines = strsplit(fileread(fullfile(folder, 'core_sources.txt')), {'\r', '\n'});
  sources = {};
  for k = 1:numel(lines)
    line = strtrim(lines{k});
    if ~isempty(line) && line(1) ~= '#'
      sources{end + 1} = fullfile(folder, line); %#ok<AGROW>
    end
  end
end
