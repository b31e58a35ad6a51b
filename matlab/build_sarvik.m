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
%   sources are read from integrator/core_sources.txt and
%   gateway/gateway_sources.txt.
  here = fileparts(mfilename('fullpath'));
  root = fileparts(here);
  if nargin < 1 || isempty(outdir)
    outdir = here;
  end
  if ~exist(outdir, 'dir')
    mkdir(outdir);
  end
  core = listed_sources(fullfile(root, 'integrator'), 'core_sources.txt');
  gateways = {{'sarvik', gateway_sources(root, 'sarvik')}, ...
              {'sarvik_spins', gateway_sources(root, 'sarvik_spins')}};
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

function lines = list_lines(file)
  % The lines of a source list, without comments and blank lines.
  lines = strtrim(strsplit(fileread(file), {'\r', '\n'}));
  lines = lines(~cellfun(@isempty, lines));
  lines = lines(cellfun(@(line) line(1) ~= '#', lines));
end

function sources = listed_sources(folder, list)
  % The core's source list, shared with every other build.
  sources = cellfun(@(line) fullfile(folder, line), list_lines(fullfile(folder, list)), 'UniformOutput', false);
end

function sources = gateway_sources(root, module)
  % A module's gateway sources, from the list every build reads.
  folder = fullfile(root, 'gateway');
  sources = {};
  for line = list_lines(fullfile(folder, 'gateway_sources.txt'))
    words = strsplit(line{1});
    if strcmp(words{1}, module)
      sources = cellfun(@(name) fullfile(folder, name), words(2:end), 'UniformOutput', false);
    end
  end
  if isempty(sources)
    error('build_sarvik:sources', 'gateway/gateway_sources.txt lists no sources for %s.', module);
  end
end
