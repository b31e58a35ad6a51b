function test_readme_snippets(root)
  % The Octave/MATLAB blocks of README.md and of the pages under docs/
  % marked to run as given (an HTML comment "<!-- octave: runs as given -->"
  % right before the fence) run as a reader would paste them into a fresh
  % session: each in a workspace of its own, with nothing defined
  % beforehand. The loop that splits a long sarvik_spins run into calls must
  % give the rows of one call, bit for bit.
  pages = dir(fullfile(root, 'docs', '*.md'));
  files = [{fullfile(root, 'README.md')}, cellfun(@(name) fullfile(root, 'docs', name), {pages.name}, ...
                                                  'UniformOutput', false)];
  blocks = {};
  where = {};
  for f = 1:numel(files)
    found = regexp(fileread(files{f}), '<!-- octave: runs as given -->\r?\n```matlab\r?\n(.*?)```', 'tokens');
    blocks = [blocks, found];
    where = [where, repmat(files(f), 1, numel(found))];
  end
  check(~isempty(blocks), 'no block of %s is marked to run as given', strjoin(files, ', '));
  chunk_loops = 0;
  for b = 1:numel(blocks)
    code = blocks{b}{1};
    [ok, vars, message] = run_snippet(code);
    check(ok, 'block %d (%s) fails as given: %s\n%s', b, where{b}, message, code);
    if ok && ~isempty(strfind(code, 'for first = '))
      chunk_loops = chunk_loops + 1;
      whole = sarvik_spins(vars.b1x, vars.b1y, vars.tp, vars.offsets, vars.t1, vars.t2, [0 0 1]);
      check(numel(vars.offsets) > 10000 && isequal(size(vars.M), [numel(vars.offsets) 3]) && ...
            all(same_bits(vars.M(:), whole(:))), ...
            'the chunked calls of %s do not give the rows of one call (%d spins)', where{b}, numel(vars.offsets));
    end
  end
  check(chunk_loops == 1, 'the loop over chunks of spins is not marked to run as given (%d found)', chunk_loops);
end

function [ok, vars, message] = run_snippet(code)
  % Runs CODE in this function's own workspace and returns its variables.
  ok = true;
  message = '';
  try
    evalc(code);
  catch err
    ok = false;
    message = err.message;
  end
  vars = struct();
  for name = who()'
    if ~any(strcmp(name{1}, {'code', 'ok', 'message', 'err', 'vars'}))
      vars.(name{1}) = eval(name{1});
    end
  end
end
